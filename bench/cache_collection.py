#!/usr/bin/env python3
"""Writes a deterministic collection of many small C64 images for bench/cache.sh.

--dirs subdirectories of --per-dir images each, plus as many in the base directory: PRG files
(half of them), small T64 tapes, CRT cartridges of one chip, ZIP archives of one PRG, and one
D64 per directory.
"""

import argparse
import os
import random
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection import make_crt, make_d64, make_t64, program  # noqa: E402


def small_t64(rng, name, files):
    return make_t64(rng, name, files, (200, 3000))


def fill(rng, directory, count):
    os.makedirs(directory, exist_ok=True)
    for i in range(count):
        kind = rng.random()
        if i == 0:
            path, data = "disk%05d.d64" % i, make_d64(rng, "DISK %d" % i, rng.randint(3, 8))
        elif kind < 0.5:
            path, data = "prog%05d.prg" % i, b"\x01\x08" + program(rng, rng.randint(100, 3000))
        elif kind < 0.7:
            path, data = "tape%05d.t64" % i, small_t64(rng, "TAPE %d" % i, rng.randint(1, 3))
        elif kind < 0.8:
            path, data = "cart%05d.crt" % i, make_crt(rng, "CART %d" % i, 1)
        else:
            path = "arch%05d.zip" % i
            member = b"\x01\x08" + program(rng, rng.randint(100, 3000))
            with zipfile.ZipFile(os.path.join(directory, path), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("prog%05d.prg" % i, member)
            continue
        with open(os.path.join(directory, path), "wb") as f:
            f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--dirs", type=int, default=99)
    ap.add_argument("--per-dir", type=int, default=1000)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    fill(rng, args.out, args.per_dir)
    for d in range(args.dirs):
        fill(rng, os.path.join(args.out, "dir%03d" % d), args.per_dir)


if __name__ == "__main__":
    main()
