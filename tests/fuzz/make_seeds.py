#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small, valid examples of each input kind.

usage: make_seeds.py CORPUS_FOLDER
"""
import lzma
import os
import struct
import sys
import zlib

SIGNATURE = bytes(range(1, 41))


def record(magic, unpacked, packed):
    return magic + struct.pack("<II", unpacked, len(packed)) + packed


def lzma_raw(data):
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 24, "lc": 3, "lp": 0, "pb": 2}])
    return bytes([0x5D, 0, 0, 0, 1]) + packed


def pe_with_certificates():
    image = bytearray(0x300)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HH", image, 0x84, 0x14C, 0)
    struct.pack_into("<H", image, 0x80 + 20, 224)
    struct.pack_into("<I", image, 0x80 + 24 + 92, 16)
    body = bytes(image) + SIGNATURE + b"QELSignd" + b"\0" * 3
    struct.pack_into("<I", image, 0x80 + 24 + 128, len(body))
    return bytes(image) + SIGNATURE + b"QELSignd" + b"\0" * 3 + b"\x30\x82\x01\x00" * 4


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body


def directory():
    files = b"".join(chunk(b"FILE", chunk(b"NAME", name) + chunk(b"PTRL", struct.pack("<III", *ptrl)))
                     for name, ptrl in ((b"setup.exe", (100, 200, 0)), (b"readme.txt", (300, 40, 1))))
    return (chunk(b"MODE", b"extract") + chunk(b"SFXN", b"Setup") + chunk(b"CMDL", b"/q %CMDLINE%")
            + chunk(b"CMDP", struct.pack("<II", 100, 200)) + chunk(b"LIST", files))


def main(folder):
    text = b"sfxstub seed text, a little repetitive, repetitive, repetitive.\n" * 4
    seeds = {
        "unpack_record": {
            "zlib": record(b"QELsetupFPkgFile", len(text), zlib.compress(text, 9)),
            "lzma": record(b"QELsetupFPkgFil3", len(text), lzma_raw(text)),
            "empty-zlib": record(b"QELsetupFPkgFile", 0, zlib.compress(b"", 9)),
        },
        "directory": {
            "two-files": directory(),
            "mode-only": chunk(b"MODE", b"extract"),
        },
        "signature_blocks": {
            "raw": b"payload" * 10 + SIGNATURE + b"QELSignd",
            "hex": text + b"QELSignA" + SIGNATURE.hex().upper().encode() + b"QELSignA\r\n",
            "digest": text + b"QEL_MD5a" + bytes(16).hex().encode() + b"QEL_MD5a\n",
            "pe": pe_with_certificates(),
        },
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
