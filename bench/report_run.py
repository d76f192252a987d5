#!/usr/bin/env python3
"""Writes the collection of bench/report_run.sh: IMAGES tiny PRG files and a datfile C64.dat of
RECORDS records, each holding the CRC of one image (about 9% of the images are of a record, some
of them further copies of it; the rest match nothing), with publishers, groups and years spread
as in a real datfile. The same counts and seed give the same files.

    python3 report_run.py OUT RECORDS IMAGES [SEED]
"""
import os
import random
import sys
import zlib


def word(rng, shortest, longest):
    letters = "aeioubcdfghklmnprstvwyz"
    text = "".join(rng.choice(letters) for _ in range(rng.randint(shortest, longest)))
    return text.capitalize()


def main():
    out, records, images = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    os.makedirs(out, exist_ok=True)
    publishers = [word(rng, 4, 12) for _ in range(400)]
    groups = [word(rng, 3, 10) for _ in range(250)]
    # Each image a program of its own: a load address and a few bytes that no other has.
    lines = ["C64 2.17"]
    record_of_image = {}
    for k in range(images):
        if rng.randrange(100) < 9:
            record_of_image[k] = rng.randrange(records)
    crc_of_record = {}
    for k in range(images):
        body = b"\x01\x08" + k.to_bytes(4, "little") + bytes(rng.randrange(256) for _ in range(16))
        r = record_of_image.get(k)
        if r is not None and r in crc_of_record:
            body = crc_of_record[r][1]  # a further copy of the record's image
        with open(os.path.join(out, f"img{k:06d}.prg"), "wb") as f:
            f.write(body)
        if r is not None and r not in crc_of_record:
            crc_of_record[r] = (zlib.crc32(body), body)
    for r in range(records):
        crc = crc_of_record[r][0] if r in crc_of_record else rng.getrandbits(32)
        title = " ".join(word(rng, 3, 9) for _ in range(rng.randint(1, 4)))
        date = "" if rng.randrange(25) == 0 else str(1982 + min(rng.randrange(14), rng.randrange(14)))
        lines.append(f"{title};{rng.choice(publishers[:rng.randint(1, 400)])};;"
                     f"{rng.choice(groups[:rng.randint(1, 250)])};{date};001;{crc:08X}")
    with open(os.path.join(out, "C64.dat"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
