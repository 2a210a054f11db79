#!/usr/bin/env python3
"""Turns the published test keys (keys/test) into a table sfxpack compares key slots with.

usage: embed_test_keys.py OPENSSL OUTPUT.cpp ROOT KEY.pem...

Each KEY is a public key of the repository's test folder: public-N.pem (DSA) or
p256-public-N.pem (P-256), named in the table by its path relative to ROOT. The keys are
written as the stub's key slot holds them (embed_keys.py), so a slot's key and a test key
compare byte for byte.
"""
import os
import sys

from embed_keys import c_bytes, dsa_values, p256_point


def main():
    openssl, output, root, *keys = sys.argv[1:]
    dsa, p256 = [], []
    for path in sorted(keys):
        name = os.path.relpath(path, root).replace(os.sep, "/")
        base = os.path.basename(path)
        if base.startswith("p256-public-"):
            point = p256_point(openssl, path)
            p256.append('    {"%s",\n     {%s,\n      %s}},' %
                        (name, c_bytes(point[:32], "       "), c_bytes(point[32:], "       ")))
        elif base.startswith("public-"):
            v = dsa_values(openssl, path)
            dsa.append('    {"%s",\n     {%s,\n      %s,\n      %s,\n      %s}},' %
                       (name, c_bytes(v["P"], "       "), c_bytes(v["Q"], "       "),
                        c_bytes(v["G"], "       "), c_bytes(v["pub"], "       ")))
        else:
            sys.exit("%s: neither public-N.pem nor p256-public-N.pem" % path)
    if not dsa or not p256:
        sys.exit("the test key folder needs DSA and P-256 public keys")
    parts = ["// Generated from the published test keys by cmake/embed_test_keys.py; do not edit.",
             '#include "test_keys.h"', "", "namespace sfx::pack {", "",
             "const PublishedDsaKey kPublishedDsaKeys[] = {"] + dsa + [
             "};", "const size_t kPublishedDsaKeyCount = %d;" % len(dsa), "",
             "const PublishedP256Key kPublishedP256Keys[] = {"] + p256 + [
             "};", "const size_t kPublishedP256KeyCount = %d;" % len(p256), "",
             "}  // namespace sfx::pack", ""]
    with open(output, "w") as out:
        out.write("\n".join(parts))


if __name__ == "__main__":
    main()
