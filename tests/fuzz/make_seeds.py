#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small, valid examples of each input kind.

usage: make_seeds.py CORPUS_FOLDER KEY_FOLDER

The whole-package seeds are closed by a digest block (which needs no key), by a raw block
signed with the test key 1 or by a P-256 block signed with the test P-256 key 0, through the
openssl command, so that mutations reach past the check; a signed file closed by such a P-256
block seeds the block finders, whose fuzzer checks it too. The P-256 signature seeds are the
first valid cases of the Wycheproof files in tests/data.
"""
import hashlib
import json
import lzma
import os
import struct
import subprocess
import sys
import tempfile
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


def directory(paths=False):
    """Two entries by name; with `paths`, three by path as well, one of them to unpack, and one
    whose path climbs out."""
    files = b"".join(chunk(b"FILE", chunk(b"NAME", name) + chunk(b"PTRL", struct.pack("<III", *ptrl)))
                     for name, ptrl in ((b"setup.exe", (100, 200, 0)), (b"readme.txt", (300, 40, 1))))
    if paths:
        for path, unpack in (("docs/Gr\u00fc\u00dfe/\u65e5\u672c.txt", True),
                             ("\u0444\u0430\u0439\u043b/a.bin", False), ("a/../../x", False)):
            files += chunk(b"FILE", chunk(b"NAME", b"fallback") + chunk(b"PATH", path.encode())
                           + chunk(b"PTRL", struct.pack("<III", 300, 40, 1))
                           + (chunk(b"UNPK", b"") if unpack else b""))
    return (chunk(b"MODE", b"extract") + chunk(b"SFXN", b"Setup") + chunk(b"CMDL", b"/q %CMDLINE%")
            + chunk(b"CMDP", struct.pack("<II", 100, 200)) + chunk(b"LIST", files))


def block_files(offset, length, members):
    """The "FILE" chunks of a solid block at [offset, offset + length): each member's "PTRL" is
    the block's range, its "UNPK" its slice (start, length) of the unpacked bytes, its "NAME"
    '?' and the path with backslashes."""
    files, start = b"", 0
    for path, data, time in members:
        files += chunk(b"FILE", chunk(b"NAME", b"?" + path.replace("/", "\\").encode())
                       + chunk(b"PTRL", struct.pack("<III", offset, length, time))
                       + chunk(b"PATH", path.encode())
                       + chunk(b"UNPK", struct.pack("<II", start, len(data))))
        start += len(data)
    return files


def raw_block(signature=bytes(40)):
    return signature + b"QELSignd"


def text_digest(data):
    """MD5 of the bytes 0x20..0x7F only, as a digest block covers them."""
    return hashlib.md5(bytes(b for b in data if 0x20 <= b <= 0x7F)).digest()


def openssl_sign(digest, key):
    """r and s, as numbers, of openssl's DSA or ECDSA signature (DER) over the digest bytes."""
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "digest")
        with open(path, "wb") as out:
            out.write(digest)
        der = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-in", path],
                             check=True, capture_output=True).stdout
    values, at = [], 2 if der[1] < 0x80 else 3
    for _ in range(2):
        length = der[at + 1]
        values.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    return values


def dsa_signature(digest, key):
    """r and s, 20 bytes each, of a DSA signature over the 16 digest bytes."""
    r, s = openssl_sign(digest, key)
    return r.to_bytes(20, "big") + s.to_bytes(20, "big")


def p256_block(data, key):
    """The P-256 block over `data` (no PE image: nothing is left out of the digest), signed with
    the private key `key` through openssl: r || s, the key ID, version 1, zeros, the magic."""
    r, s = openssl_sign(hashlib.sha256(data).digest(), key)
    public = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                            check=True, capture_output=True).stdout
    return (r.to_bytes(32, "big") + s.to_bytes(32, "big") + hashlib.sha256(public).digest()[:8]
            + b"\x01" + bytes(7) + b"QELSigEC")


def package(close, key=None, listed=True, paths=False, blocks=False):
    """A small package as sfxpack lays it out: a stand-in stub image, the main program's record
    and a listed file, each with its raw block, the directory, the trailer, the closing block.
    With `paths` the listed file is given by a path in folders, and is to be unpacked; with
    `blocks` two solid blocks of files in several scripts follow it (zlib: Python's raw LZMA
    ends in an end marker, which a record's stream must not hold)."""
    data = bytearray(b"MZ tiny stub image for the fuzzer\n" + bytes(40))
    data += raw_block()
    main_offset = len(data)
    program = b"MZ the main setup program " * 4
    data += record(b"QELsetupFPkgFile", len(program), zlib.compress(program, 9)) + raw_block()
    main_length = len(data) - main_offset
    files = b""
    if listed:
        readme_offset = len(data)
        readme = b"read me first\r\n" * 3
        data += record(b"QELsetupFPkgFile", len(readme), zlib.compress(readme, 9)) + raw_block()
        files = chunk(b"FILE", chunk(b"NAME", b"readme.txt") + chunk(
            b"PTRL", struct.pack("<III", readme_offset, len(data) - readme_offset, 1700000000))
            + (chunk(b"PATH", "docs/caf\u00e9/readme.txt".encode()) + chunk(b"UNPK", b"")
               if paths else b""))
    if blocks:
        for magic, pack, members in (
                (b"QELsetupFPkgFile", lambda b: zlib.compress(b, 9),
                 (("docs/Gr\u00fc\u00dfe/a.txt", b"alpha " * 20, 1), ("docs/empty", b"", 2),
                  ("\u65e5\u672c/b.txt", b"beta " * 30, 3))),
                (b"QELsetupFPkgFile", lambda b: zlib.compress(b, 1),
                 (("\u0444\u0430\u0439\u043b/c.bin", bytes(range(64)) * 3, 4),
                  ("d.txt", b"delta " * 10, 5)))):
            joined = b"".join(data for _, data, _ in members)
            offset = len(data)
            data += record(magic, len(joined), pack(joined)) + raw_block()
            files += block_files(offset, len(data) - offset, members)
    directory = (chunk(b"MODE", b"extract") + chunk(b"SFXN", b"Seed Setup")
                 + chunk(b"CMDL", b"/q %CMDLINE%")
                 + chunk(b"CMDP", struct.pack("<II", main_offset, main_length))
                 + chunk(b"LIST", files))
    directory_offset = len(data)
    data += record(b"QELsetupFPkgFile", len(directory), zlib.compress(directory, 9)) + raw_block()
    data += struct.pack("<I", directory_offset) + b"QELsetupSelfExt2"
    if close == "digest":
        data += b"\r\n"
        data += b"QEL_MD5a" + text_digest(data).hex().upper().encode() + b"QEL_MD5a"
    elif close == "p256":
        data += p256_block(bytes(data), key)
    else:
        data += raw_block(dsa_signature(hashlib.md5(data).digest(), key))
    return bytes(data)


def p256_seeds():
    """Key X || Y, SHA-256 digest and signature of the first valid case of each Wycheproof file
    (DER and r || s), as fuzz_p256_signature reads its input."""
    vectors = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "wycheproof")
    seeds = {}
    for name, kind in (("ecdsa_secp256r1_sha256_test.json", "der"),
                       ("ecdsa_secp256r1_sha256_p1363_test.json", "r-then-s")):
        with open(os.path.join(vectors, name), encoding="utf-8") as f:
            groups = json.load(f)["testGroups"]
        for group in groups:
            test = next((t for t in group["tests"] if t["result"] == "valid"), None)
            if test is not None:
                key = bytes.fromhex(group["publicKey"]["uncompressed"])[1:]
                digest = hashlib.sha256(bytes.fromhex(test["msg"])).digest()
                seeds[kind] = key + digest + bytes.fromhex(test["sig"])
                break
    return seeds


def main(folder, keys):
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
            "paths": directory(paths=True),
            "folders": chunk(b"MODE", b"extract") + chunk(b"LIST", b"".join(
                chunk(b"FOLD", path.encode()) for path in
                ("logs", "cache/\u65e5\u672c/deep", "a/../../x", "con"))),
            "blocks": chunk(b"MODE", b"extract") + chunk(b"LIST", block_files(
                100, 300, (("a/one.txt", b"one", 1), ("empty", b"", 2), ("a/b/two", b"two", 3)))),
        },
        "package": {
            "digest": package("digest"),
            "digest-main-only": package("digest", listed=False),
            "digest-paths": package("digest", paths=True),
            "digest-blocks": package("digest", paths=True, blocks=True),
            "signed": package("raw", key=os.path.join(keys, "test-private-1.pem")),
            "signed-p256": package("p256", key=os.path.join(keys, "test-p256-private-0.pem")),
        },
        "signature_blocks": {
            "raw": b"payload" * 10 + SIGNATURE + b"QELSignd",
            "hex": text + b"QELSignA" + SIGNATURE.hex().upper().encode() + b"QELSignA\r\n",
            "digest": text + b"QEL_MD5a" + bytes(16).hex().encode() + b"QEL_MD5a\n",
            "pe": pe_with_certificates(),
            "p256": b"payload" * 10 + p256_block(b"payload" * 10,
                                                 os.path.join(keys, "test-p256-private-0.pem")),
        },
        "p256_signature": p256_seeds(),
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, target, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    main(sys.argv[1], sys.argv[2])
