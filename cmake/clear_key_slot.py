#!/usr/bin/env python3
"""Copies a stub with its key slot emptied: the marker stays, the four keys become zeros.

usage: clear_key_slot.py STUB.exe OUT.exe

Installed stubs carry no keys: the keys built in for a build's tests are public, and a
stub must trust only the keys its packager writes into it (sfxpack create --public-keys,
or the public half of --key). A stub whose slot is empty refuses every DSA signature.
"""
import os
import sys

MARKER = b"QELsetupKeySlot1"  # kKeySlotMarker
KEYS_SIZE = 4 * (128 + 20 + 128 + 128)  # four DsaPublicKey: p, q, g, y


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    source, target = sys.argv[1:]
    with open(source, "rb") as f:
        image = bytearray(f.read())
    at = image.find(MARKER)
    if at < 0 or image.find(MARKER, at + 1) >= 0:
        sys.exit("%s: not one key slot in the file; is it an sfxstub stub?" % source)
    start = at + len(MARKER)
    if start + KEYS_SIZE > len(image):
        sys.exit("%s: the key slot is cut short" % source)
    image[start:start + KEYS_SIZE] = bytes(KEYS_SIZE)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
