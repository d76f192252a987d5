#!/usr/bin/env python3
"""Writes a deterministic synthetic collection of C64 images for bench/run.sh.

The same seed and counts give the same files, byte for byte (ZIP members are deflated by the
zlib that Python links). Layout under --out:
  loose/  disk0001.d64 ... (35-track D64, 5-20 PRG files each), tape0001.t64 ...,
          cart0001.crt ...
  zip/    arch0001.zip ... (one member each: a D64 or a T64, deflated)
  prgs/   prog000001.prg ... (--prgs of them: small programs of 200-3000 bytes, the kind of
          collection where opening a file costs more than reading it)
  many/   prog000001.prg ... (--many of them: tiny programs of 20-200 bytes, for the memory a
          run holds per file), and many-small/ with the first 1000 of them, byte for byte; these
          two have a stamp of their own, so that they come and go without the others being
          written again
"""

import argparse
import os
import random
import struct
import sys
import zipfile

D64_SIZE = 174848


def sectors_per_track(track):
    if track <= 17:
        return 21
    if track <= 24:
        return 19
    if track <= 30:
        return 18
    return 17


TRACK_START = [0] * 37
for _t in range(1, 36):
    TRACK_START[_t + 1] = TRACK_START[_t] + 256 * sectors_per_track(_t)


def sector_offset(track, sector):
    return TRACK_START[track] + 256 * sector


def program(rng, length):
    """Program-like bytes: random stretches mixed with runs, so that deflate finds something."""
    out = bytearray()
    while len(out) < length:
        n = min(64, length - len(out))
        if rng.random() < 0.3:
            out += bytes([rng.randrange(256)]) * n
        else:
            out += rng.randbytes(n)
    return bytes(out)


def padded(text, width, pad):
    raw = text.encode("ascii")[:width]
    return raw + bytes([pad]) * (width - len(raw))


def make_d64(rng, name, files):
    d64 = bytearray(D64_SIZE)
    bam = sector_offset(18, 0)
    d64[bam:bam + 3] = bytes([18, 1, 0x41])
    d64[bam + 0x90:bam + 0xA0] = padded(name, 16, 0xA0)
    d64[bam + 0xA2:bam + 0xA4] = b"QB"
    d64[bam + 0xA5:bam + 0xA7] = b"2A"

    free = [(t, s) for t in range(1, 36) if t != 18 for s in range(sectors_per_track(t))]
    used = 0
    entries = []
    for f in range(files):
        blocks = min(rng.randint(1, 60), len(free) - used)
        if blocks == 0:
            break
        last = rng.randint(2, 254)  # data bytes in the last sector
        body = b"\x01\x08" + program(rng, 254 * (blocks - 1) + last - 2)
        chain = free[used:used + blocks]
        used += blocks
        for b, (t, s) in enumerate(chain):
            at = sector_offset(t, s)
            if b + 1 < blocks:
                d64[at:at + 2] = bytes(chain[b + 1])
                d64[at + 2:at + 256] = body[254 * b:254 * b + 254]
            else:
                d64[at:at + 2] = bytes([0, last + 1])  # index of the last byte in use
                d64[at + 2:at + 2 + last] = body[254 * b:]
        entries.append((chain[0], blocks, "FILE %02d" % (f + 1)))

    dir_sectors = max(1, (len(entries) + 7) // 8)
    for i, ((t, s), blocks, fname) in enumerate(entries):
        at = sector_offset(18, 1 + i // 8) + 32 * (i % 8)
        d64[at + 2:at + 5] = bytes([0x82, t, s])  # closed PRG
        d64[at + 5:at + 21] = padded(fname, 16, 0xA0)
        d64[at + 30:at + 32] = struct.pack("<H", blocks)
    for s in range(1, dir_sectors + 1):
        at = sector_offset(18, s)
        d64[at:at + 2] = bytes([18, s + 1]) if s < dir_sectors else bytes([0, 0xFF])
    return bytes(d64)


def make_t64(rng, name, files, sizes=(500, 40000)):
    bodies = [program(rng, rng.randint(*sizes)) for _ in range(files)]
    header = bytearray(64)
    header[0:32] = padded("C64S tape image file", 32, 0)
    header[32:38] = struct.pack("<HHH", 0x0101, files, files)
    header[40:64] = padded(name, 24, 0x20)
    directory = bytearray()
    offset = 64 + 32 * files
    for i, body in enumerate(bodies):
        directory += struct.pack("<BBHHHI4s", 1, 0x82, 0x0801, 0x0801 + len(body) & 0xFFFF,
                                 0, offset, b"\0\0\0\0")
        directory += padded("PROGRAM %d" % (i + 1), 16, 0x20)
        offset += len(body)
    return bytes(header) + bytes(directory) + b"".join(bodies)


def make_crt(rng, name, chips):
    header = bytearray(64)
    header[0:16] = padded("C64 CARTRIDGE", 16, 0x20)
    header[16:22] = struct.pack(">IH", 0x40, 0x0100)
    header[32:64] = padded(name, 32, 0)
    packets = bytearray()
    for bank in range(chips):
        packets += b"CHIP" + struct.pack(">IHHHH", 0x2010, 0, bank, 0x8000, 0x2000)
        packets += program(rng, 0x2000)
    return bytes(header) + bytes(packets)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_many(out, seed, count):
    """The tiny programs of many/ and many-small/; kept while their stamp matches."""
    stamp = "seed=%d many=%d\n" % (seed, count)
    stamp_path = os.path.join(out, "many.txt")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print("memory collection up to date: %s" % out, file=sys.stderr)
        return
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    many = os.path.join(out, "many")
    small = os.path.join(out, "many-small")
    for d in (many, small):
        os.makedirs(d, exist_ok=True)
        for old in os.listdir(d):
            os.remove(os.path.join(d, old))
    rng = random.Random(seed * 1000003 + 11)
    for i in range(1, count + 1):
        name = "prog%06d.prg" % i
        data = b"\x01\x08" + rng.randbytes(rng.randint(18, 198))
        write(os.path.join(many, name), data)
        if i <= 1000:
            write(os.path.join(small, name), data)
    write(stamp_path, stamp.encode("ascii"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--d64", type=int, default=2000)
    ap.add_argument("--t64", type=int, default=300)
    ap.add_argument("--crt", type=int, default=300)
    ap.add_argument("--zip", type=int, default=500)
    ap.add_argument("--prgs", type=int, default=0)
    ap.add_argument("--many", type=int, default=0)
    args = ap.parse_args()
    if args.many > 0:
        write_many(args.out, args.seed, args.many)

    stamp = "seed=%d d64=%d t64=%d crt=%d zip=%d prgs=%d\n" % (
        args.seed, args.d64, args.t64, args.crt, args.zip, args.prgs)
    stamp_path = os.path.join(args.out, "collection.txt")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print("collection up to date: %s" % args.out, file=sys.stderr)
        return
    loose = os.path.join(args.out, "loose")
    zips = os.path.join(args.out, "zip")
    prgs = os.path.join(args.out, "prgs")
    for d in (loose, zips, prgs):
        os.makedirs(d, exist_ok=True)
        for old in os.listdir(d):
            os.remove(os.path.join(d, old))
    if os.path.exists(stamp_path):
        os.remove(stamp_path)

    rng = random.Random(args.seed)
    for i in range(1, args.d64 + 1):
        write(os.path.join(loose, "disk%04d.d64" % i),
              make_d64(rng, "DISK %d" % i, rng.randint(5, 20)))
    for i in range(1, args.t64 + 1):
        write(os.path.join(loose, "tape%04d.t64" % i),
              make_t64(rng, "TAPE %d" % i, rng.choice([1, 1, 1, 2, 3, 5, 8])))
    for i in range(1, args.crt + 1):
        write(os.path.join(loose, "cart%04d.crt" % i),
              make_crt(rng, "CART %d" % i, rng.choice([1, 2, 2, 4, 8, 16])))
    for i in range(1, args.zip + 1):
        if rng.random() < 0.7:
            member, data = "game%04d.d64" % i, make_d64(rng, "ZIPDISK %d" % i,
                                                         rng.randint(5, 20))
        else:
            member, data = "game%04d.t64" % i, make_t64(rng, "ZIPTAPE %d" % i,
                                                         rng.choice([1, 2, 4]))
        info = zipfile.ZipInfo(member, date_time=(1990, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0  # MS-DOS, as on the machines these archives come from
        with zipfile.ZipFile(os.path.join(zips, "arch%04d.zip" % i), "w") as z:
            z.writestr(info, data)
    # Their own generator, so that the other directories stay as they were without them.
    prg_rng = random.Random(args.seed * 1000003 + 7)
    for i in range(1, args.prgs + 1):
        length = prg_rng.randint(200, 3000)
        write(os.path.join(prgs, "prog%06d.prg" % i), b"\x01\x08" + program(prg_rng, length - 2))
    write(stamp_path, stamp.encode("ascii"))


if __name__ == "__main__":
    main()
