#!/usr/bin/env python3
"""Authenticode-signs a linked program in place with osslsigncode, SHA-256.

The PKCS#12 file's password comes from the environment variable VELKAST_SIGNING_PASSWORD (empty when it is
not set) and reaches osslsigncode on its standard input, never on a command line, in a file or in a log.
Usage: sign_program.py OSSLSIGNCODE PKCS12 DESCRIPTION PROGRAM.exe [TIMESTAMP-URL | --tsa CERTS KEY]
"""
import os
import shutil
import subprocess
import sys

PASSWORD_VARIABLE = "VELKAST_SIGNING_PASSWORD"


def main() -> int:
    if len(sys.argv) not in (5, 6, 8):
        print(__doc__, file=sys.stderr)
        return 2
    tool, pkcs12, description, program = sys.argv[1:5]
    timestamp = sys.argv[5:]
    command = [tool, "sign", "-pkcs12", pkcs12, "-readpass", "/dev/stdin", "-h", "sha256", "-n", description]
    if len(timestamp) == 1 and timestamp[0]:
        # An RFC 3161 time-stamping service, for release builds.
        command += ["-ts", timestamp[0]]
    elif len(timestamp) == 3 and timestamp[0] == "--tsa":
        # A local time-stamping authority's certificate and key, for test builds without a network.
        command += ["-TSA-certs", timestamp[1], "-TSA-key", timestamp[2]]
    elif timestamp:
        print(__doc__, file=sys.stderr)
        return 2
    signed = program + ".signed"
    command += ["-in", program, "-out", signed]
    password = os.environ.get(PASSWORD_VARIABLE, "")
    result = subprocess.run(command, input=password.encode(), capture_output=True)
    if result.returncode != 0:
        # osslsigncode's own words; they never hold the password.
        sys.stderr.write(result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))
        print(f"{program}: signing failed with code {result.returncode}", file=sys.stderr)
        if os.path.exists(signed):
            os.remove(signed)
        return 1
    shutil.copymode(program, signed)
    os.replace(signed, program)
    return 0


if __name__ == "__main__":
    sys.exit(main())
