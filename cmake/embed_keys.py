#!/usr/bin/env python3
"""Turns the build's public keys (PEM) into the stub's key slot.

usage: embed_keys.py OPENSSL OUTPUT.cpp DSA0.pem .. DSA3.pem P256_0.pem .. P256_3.pem

The slot is the marker, the four DSA keys, the policy word (0: every kind of block is
taken) and the four P-256 keys. Each DSA key must have a 1024-bit p and a 160-bit q; the
values are written as fixed-length big-endian byte strings (p, g and y 128 bytes, q 20
bytes). A P-256 key is written as X then Y, 32 bytes each; a P-256 file that does not exist
leaves its place empty (all zeros).
"""
import os
import re
import subprocess
import sys

SIZES = {"P": 128, "Q": 20, "G": 128, "pub": 128}
MARKER = "QELsetupKeySlot2"  # kKeySlotMarker: sfxpack finds the keys behind it
# The DER of a P-256 SubjectPublicKeyInfo up to its point (0x04, X, Y).
P256_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def dsa_values(openssl, path):
    text = subprocess.run([openssl, "pkey", "-pubin", "-in", path, "-text", "-noout"],
                          check=True, capture_output=True, text=True).stdout
    values = {}
    for name in SIZES:
        match = re.search(r"^%s:\s*\n((?:\s+[0-9a-f:]+\n)+)" % re.escape(name), text, re.M)
        if not match:
            sys.exit("%s: no %s in the key (is it a DSA public key?)" % (path, name))
        number = int(re.sub(r"[\s:]", "", match.group(1)), 16)
        if number.bit_length() > SIZES[name] * 8:
            sys.exit("%s: %s is longer than %d bytes" % (path, name, SIZES[name]))
        values[name] = number.to_bytes(SIZES[name], "big")
    if values["Q"][0] < 0x80 or values["P"][0] < 0x80:
        sys.exit("%s: p must have 1024 bits and q 160 bits" % path)
    return values


def p256_point(openssl, path):
    """X then Y of a P-256 public key, or 64 zeros when the file does not exist."""
    if not os.path.exists(path):
        return bytes(64)
    der = subprocess.run([openssl, "pkey", "-pubin", "-in", path, "-outform", "DER"],
                         check=True, capture_output=True).stdout
    if len(der) != len(P256_PREFIX) + 65 or not der.startswith(P256_PREFIX + b"\x04"):
        sys.exit("%s: not an uncompressed P-256 public key" % path)
    return der[len(P256_PREFIX) + 1:]


def c_bytes(data, indent="         "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + " ".join("0x%02x," % b for b in data[i:i + 16]))
    return "{\n" + "\n".join(lines) + "}"


def main():
    openssl, output, *keys = sys.argv[1:]
    if len(keys) != 8:
        sys.exit("four DSA and four P-256 key files are needed, got %d" % len(keys))
    marker = ", ".join("'%s'" % c for c in MARKER)
    parts = ["// Generated from the build's key folder by cmake/embed_keys.py; do not edit.",
             '#include "signature/signature.h"', "", "namespace sfx {", "",
             "const KeySlot kBuiltInKeySlot = {", "    {%s}," % marker, "    {", "     {"]
    for path in keys[:4]:
        v = dsa_values(openssl, path)
        parts.append("      {// %s" % os.path.basename(path))
        parts.append("       %s,\n       %s,\n       %s,\n       %s}," %
                     (c_bytes(v["P"]), c_bytes(v["Q"]), c_bytes(v["G"]), c_bytes(v["pub"])))
    parts += ["     },", "     {0, 0, 0, 0},  // the policy: every kind of block", "     {"]
    for path in keys[4:]:
        point = p256_point(openssl, path)
        state = "" if any(point) else " (missing: an empty place)"
        parts.append("      {// %s%s" % (os.path.basename(path), state))
        parts.append("       %s,\n       %s}," % (c_bytes(point[:32]), c_bytes(point[32:])))
    parts += ["     }}};", "",
              "const DsaPublicKey (&kBuiltInKeys)[kBuiltInKeyCount] = kBuiltInKeySlot.keys.dsa;",
              "const TrustedKeys& kBuiltInTrustedKeys = kBuiltInKeySlot.keys;", "",
              "}  // namespace sfx", ""]
    with open(output, "w") as out:
        out.write("\n".join(parts))


if __name__ == "__main__":
    main()
