#!/usr/bin/env python3
"""Checks of a signed windows build, run by ctest there.

check_signed.py verify OSSLSIGNCODE PROGRAM.exe [--ca ROOT.pem] [--timestamped]
    osslsigncode verifies the program's Authenticode signature (against ROOT.pem when given): SHA-256, one
    signature, signed by the publisher "Velkast", and when asked, with a verified timestamp.
check_signed.py carried SETUP.exe AGENT.exe
    Setup carries exactly this agent file: a gzip stream in Setup unpacks to its bytes, and Setup holds
    its SHA-256 digest text.
"""
import hashlib
import re
import subprocess
import sys
import zlib

PUBLISHER = "Velkast"


def verify(tool: str, program: str, options: list[str]) -> list[str]:
    command = [tool, "verify"]
    timestamped = "--timestamped" in options
    if "--ca" in options:
        root = options[options.index("--ca") + 1]
        command += ["-CAfile", root, "-TSA-CAfile", root]
    result = subprocess.run(command + ["-in", program], capture_output=True, text=True)
    out = result.stdout + result.stderr
    faults = []
    if result.returncode != 0:
        faults.append(f"osslsigncode verify exited with {result.returncode}")
    if "Signature verification: ok" not in out:
        faults.append("the signature does not verify")
    if not re.search(r"^Message digest algorithm\s*:\s*SHA256\s*$", out, re.MULTILINE):
        faults.append("the file digest is not SHA-256")
    if "Number of verified signatures: 1" not in out:
        faults.append("not exactly one verified signature")
    signer = re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: (\S.*)", out)
    simple_name = re.search(r"/CN=([^/]*)", signer.group(1)).group(1) if signer and "/CN=" in signer.group(1) else None
    if simple_name != PUBLISHER:
        faults.append(f"signed by {simple_name!r}, not {PUBLISHER!r}")
    if timestamped and "Timestamp Server Signature verification: ok" not in out:
        faults.append("no verified timestamp")
    if faults:
        print(out)
    return [f"{program}: {fault}" for fault in faults]


def carried(setup: str, agent: str) -> list[str]:
    with open(setup, "rb") as f:
        image = f.read()
    with open(agent, "rb") as f:
        wanted = f.read()
    faults = []
    digest = hashlib.sha256(wanted).hexdigest().encode() + b"\n"
    if digest not in image:
        faults.append(f"{setup} does not hold the digest of {agent}")
    found = False
    for match in re.finditer(rb"\x1f\x8b\x08", image):
        unpacker = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            unpacked = unpacker.decompress(image[match.start():], len(wanted) + 1)
        except zlib.error:
            continue
        if unpacked == wanted and unpacker.eof:
            found = True
            break
    if not found:
        faults.append(f"{setup} carries no gzip stream of exactly {agent}")
    return faults


def main() -> int:
    if len(sys.argv) >= 4 and sys.argv[1] == "verify":
        faults = verify(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "carried":
        faults = carried(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
