#!/usr/bin/env python3
"""Writes the sample collection in examples/ (run from anywhere; needs Debian's cbmconvert).

The images are small and made here from deterministic bytes: PRG, P00 and TAP files, a D64
written by cbmconvert, a T64 tape, a CRT cartridge and a ZIP archive holding a D64 and a PRG.
examples/C64.dat is written by hand against their fingerprints (quindle -cc -d).
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def prg(address, body):
    return struct.pack("<H", address) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def d64_with(files):
    """A real 1541 image from cbmconvert holding the given (name, PRG bytes)."""
    work = tempfile.mkdtemp()
    try:
        names = []
        for name, data in files:
            path = os.path.join(work, name + ".prg")
            with open(path, "wb") as f:
                f.write(data)
            names.append(path)
        image = os.path.join(work, "disk.d64")
        subprocess.run(["cbmconvert", "-v0", "-D4", image, "-n"] + names, check=True)
        with open(image, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def t64(name, files):
    """A T64 tape: the 64-byte header, one 32-byte slot per file, then the files' data."""
    header = b"C64S tape image file".ljust(32, b"\0")
    header += struct.pack("<HHH", 0x0101, len(files), len(files)) + b"\0\0"
    header += name.encode().ljust(24, b" ")
    slots, data = b"", b""
    offset = 64 + 32 * len(files)
    for file_name, address, body in files:
        slots += struct.pack("<BBHHHI4x", 1, 0x82, address, address + len(body), 0, offset + len(data))
        slots += file_name.encode().ljust(16, b" ")
        data += body
    return header + slots + data


def crt(name, chips):
    """A CRT cartridge: the 64-byte header, then one CHIP packet per ROM bank."""
    header = b"C64 CARTRIDGE   " + struct.pack(">IHHBB", 0x40, 0x0100, 0, 0, 1) + b"\0" * 6
    header += name.encode().ljust(32, b"\0")
    packets = b""
    for bank, data in enumerate(chips):
        packets += b"CHIP" + struct.pack(">IHHHH", 16 + len(data), 0, bank, 0x8000, len(data)) + data
    return header + packets


def pattern(length, seed):
    return bytes((i * seed + 17) & 0xFF for i in range(length))


def main():
    os.makedirs(HERE, exist_ok=True)
    write("hello.prg", prg(0x0801, bytes(range(256)) * 3))
    program = prg(0xC000, b"QUINDLE DEMO " * 20)
    write("demo.p00", b"C64File\0" + b"DEMO".ljust(17, b"\0") + b"\0" + program)
    write("tape.tap", b"C64-TAPE-RAW\x01\0\0\0" + bytes([0x30, 0x42] * 200))
    write("frogs.d64", d64_with([("FROGS", prg(0x0801, pattern(3000, 7))),
                                 ("FROGS HISCORE", prg(0xC000, pattern(600, 11)))]))
    write("loader.t64", t64("LOADER TAPE", [("LOADER", 0x0801, pattern(900, 13)),
                                             ("LEVEL 1", 0x4000, pattern(2500, 3))]))
    write("rom.crt", crt("QUINDLE ROM", [pattern(8192, 5), pattern(8192, 9)]))
    with zipfile.ZipFile(os.path.join(HERE, "archive.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for member, data in (("ball.d64", d64_with([("BALL", prg(0x0801, pattern(5000, 19)))])),
                             ("ball docs.prg", prg(0x0801, pattern(400, 23)))):
            info = zipfile.ZipInfo(member, date_time=(1990, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


if __name__ == "__main__":
    main()
