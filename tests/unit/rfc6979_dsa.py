#!/usr/bin/env python3
"""The known answer of DsaSigning.Rfc6979KnownAnswer (dsa_test.cpp), computed apart from the
signing code: RFC 6979 section 3.2 with HMAC-SHA-256, written from the RFC with Python's own
hmac and integers, over the key's numbers as `openssl pkey -text` prints them.

usage: rfc6979_dsa.py PRIVATE_KEY.pem DIGEST_HEX   (prints r and s in hex, 20 bytes each)
"""
import hashlib
import hmac
import re
import subprocess
import sys


def key_numbers(pem):
    text = subprocess.run(["openssl", "pkey", "-in", pem, "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout
    numbers = {}
    for name, digits in re.findall(r"^(\w+):\s*\n((?:\s+[0-9a-f:]+\n)+)", text, re.M):
        numbers[name] = int(re.sub(r"[\s:]", "", digits), 16)
    return numbers["P"], numbers["Q"], numbers["G"], numbers["priv"]


def sign(p, q, g, x, digest):
    qlen = q.bit_length()
    rlen = (qlen + 7) // 8

    def bits2int(b):
        v = int.from_bytes(b, "big")
        return v >> (len(b) * 8 - qlen) if len(b) * 8 > qlen else v

    def int2octets(v):
        return v.to_bytes(rlen, "big")

    def mac(key, data):
        return hmac.new(key, data, hashlib.sha256).digest()

    h = int2octets(bits2int(digest) % q)  # bits2octets
    v, k = b"\x01" * 32, b"\x00" * 32
    k = mac(k, v + b"\x00" + int2octets(x) + h)
    v = mac(k, v)
    k = mac(k, v + b"\x01" + int2octets(x) + h)
    v = mac(k, v)
    while True:
        t = b""
        while len(t) * 8 < qlen:
            v = mac(k, v)
            t += v
        nonce = bits2int(t)
        if 1 <= nonce < q:
            break
        k = mac(k, v + b"\x00")
        v = mac(k, v)
    z = bits2int(digest)
    r = pow(g, nonce, p) % q
    s = pow(nonce, -1, q) * (z + x * r) % q
    return r, s


if __name__ == "__main__":
    r, s = sign(*key_numbers(sys.argv[1]), bytes.fromhex(sys.argv[2]))
    print("r = %040x\ns = %040x" % (r, s))
