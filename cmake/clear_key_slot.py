#!/usr/bin/env python3
"""Copies a stub with its key slot emptied: the marker stays, the keys become zeros.

usage: clear_key_slot.py STUB.exe OUT.exe

Installed stubs carry no keys: the keys built in for a build's tests are public, and a
stub must trust only the keys its packager writes into it (sfxpack create --public-keys,
or the public half of --key). A stub whose slot is empty refuses every DSA and P-256
signature. The slot of this release ("QELsetupKeySlot2") is emptied whole: the four DSA
keys, the policy word (0) and the four P-256 keys; an earlier stub's ("QELsetupKeySlot1")
holds the four DSA keys alone.
"""
import os
import sys

DSA_KEYS_SIZE = 4 * (128 + 20 + 128 + 128)  # four DsaPublicKey: p, q, g, y
# kKeySlotMarker and kKeySlotMarkerV1, and the bytes behind each.
SLOTS = {
    b"QELsetupKeySlot2": DSA_KEYS_SIZE + 4 + 4 * 64,  # the DSA keys, policy, P-256 keys
    b"QELsetupKeySlot1": DSA_KEYS_SIZE,
}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    source, target = sys.argv[1:]
    with open(source, "rb") as f:
        image = bytearray(f.read())
    found = []
    for marker, size in SLOTS.items():
        at = image.find(marker)
        while at >= 0:
            found.append((at + len(marker), size))
            at = image.find(marker, at + 1)
    if len(found) != 1:
        sys.exit("%s: not one key slot in the file; is it an sfxstub stub?" % source)
    start, size = found[0]
    if start + size > len(image):
        sys.exit("%s: the key slot is cut short" % source)
    image[start:start + size] = bytes(size)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
