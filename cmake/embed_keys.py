#!/usr/bin/env python3
"""Turns four DSA public keys (PEM) into the stub's key slot: a marker and the four keys.

usage: embed_keys.py OPENSSL OUTPUT.cpp KEY0.pem KEY1.pem KEY2.pem KEY3.pem

Each key must have a 1024-bit p and a 160-bit q; the values are written as fixed-length
big-endian byte strings (p, g and y 128 bytes, q 20 bytes).
"""
import re
import subprocess
import sys

SIZES = {"P": 128, "Q": 20, "G": 128, "pub": 128}
MARKER = "QELsetupKeySlot1"  # kKeySlotMarker: sfxpack finds the keys behind it


def key_values(openssl, path):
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


def c_bytes(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("         " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    return "{\n" + "\n".join(lines) + "}"


def main():
    openssl, output, *keys = sys.argv[1:]
    if len(keys) != 4:
        sys.exit("four keys are needed, got %d" % len(keys))
    marker = ", ".join("'%s'" % c for c in MARKER)
    parts = ["// Generated from the build's key folder by cmake/embed_keys.py; do not edit.",
             '#include "signature/signature.h"', "", "namespace sfx {", "",
             "const KeySlot kBuiltInKeySlot = {", "    {%s}," % marker, "    {"]
    for path in keys:
        v = key_values(openssl, path)
        parts.append("    {// %s" % path.rsplit("/", 1)[-1])
        parts.append("     %s,\n     %s,\n     %s,\n     %s}," %
                     (c_bytes(v["P"]), c_bytes(v["Q"]), c_bytes(v["G"]), c_bytes(v["pub"])))
    parts += ["    }};", "",
              "const DsaPublicKey (&kBuiltInKeys)[kBuiltInKeyCount] = kBuiltInKeySlot.keys;", "",
              "}  // namespace sfx", ""]
    with open(output, "w") as out:
        out.write("\n".join(parts))


if __name__ == "__main__":
    main()
