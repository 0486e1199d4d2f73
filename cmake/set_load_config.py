#!/usr/bin/env python3
"""Points a linked 64-bit program's load-configuration directory at its _load_config_used structure, pads
the file to a multiple of 8 bytes and sets the header's checksum.

GNU ld 2.40 leaves that directory empty even when the program defines the structure, so Windows would never
read the dependent-load flags in it. Usage: set_load_config.py PROGRAM.exe NM
"""
import struct
import subprocess
import sys

LOAD_CONFIG_ENTRY = 10


def pe_checksum(image: bytearray, checksum_at: int) -> int:
    """The PE header's checksum of the image: 16-bit words summed with end-around carry, the checksum field
    itself left out, plus the file's length."""
    padded = bytes(image) + (b"\0" if len(image) % 2 else b"")
    words = struct.unpack(f"<{len(padded) // 2}H", padded)
    total = sum(words) - words[checksum_at // 2] - words[checksum_at // 2 + 1]
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main() -> int:
    program, nm = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, program], check=True, capture_output=True, text=True).stdout
    address = next((int(line.split()[0], 16) for line in symbols.splitlines()
                    if line.endswith(" _load_config_used")), None)
    if address is None:
        print(f"{program}: no _load_config_used to point at", file=sys.stderr)
        return 1
    with open(program, "r+b") as f:
        image = bytearray(f.read())
        (pe,) = struct.unpack_from("<I", image, 0x3C)
        if image[pe:pe + 4] != b"PE\0\0":
            print(f"{program}: not a PE file", file=sys.stderr)
            return 1
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        magic, = struct.unpack_from("<H", image, optional)
        if magic != 0x20B:
            print(f"{program}: not a 64-bit program", file=sys.stderr)
            return 1
        image_base, = struct.unpack_from("<Q", image, optional + 24)
        directories, = struct.unpack_from("<I", image, optional + 108)
        if directories <= LOAD_CONFIG_ENTRY:
            print(f"{program}: no room for a load configuration", file=sys.stderr)
            return 1
        rva = address - image_base
        # The structure's own first field is its size; read it through the section that holds it.
        size = None
        for i in range(sections):
            at = optional + optional_size + 40 * i
            virtual_size, virtual_address, raw_size, raw_at = struct.unpack_from("<4I", image, at + 8)
            if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
                size, = struct.unpack_from("<I", image, raw_at + rva - virtual_address)
        if not size:
            print(f"{program}: _load_config_used is not in a section with file data", file=sys.stderr)
            return 1
        struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG_ENTRY, rva, size)
        # An Authenticode signature is appended at a multiple of 8 bytes: padded here, the file is exactly
        # what a signed release is without its signature, and a third party can compare the two.
        image += b"\0" * (-len(image) % 8)
        # The linker's checksum covered the header before these changes; a signing tool corrects it.
        checksum_at = optional + 64
        struct.pack_into("<I", image, checksum_at, pe_checksum(image, checksum_at))
        f.seek(0)
        f.write(image)
        f.truncate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
