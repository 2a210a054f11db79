#!/usr/bin/env python3
"""Writes a large test file quickly: SIZE bytes that repeat one random block of 4 KiB, so that
zlib packs them small (the block lies within its window) while every byte still has to be
unpacked.

  repeating_file.py PATH SIZE
"""
import os
import sys


def main():
    path, size = sys.argv[1], int(sys.argv[2])
    piece = os.urandom(4096) * 256  # 1 MiB
    with open(path, "wb") as out:
        left = size
        while left:
            out.write(piece[:min(left, len(piece))])
            left -= min(left, len(piece))


if __name__ == "__main__":
    main()
