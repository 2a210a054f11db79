#!/usr/bin/env python3
"""Turns a Wycheproof ECDSA verification file (JSON) into a table the unit tests read without
a JSON parser of their own: one line a test case,

    tcId result public-key message signature flags

the key, message and signature in hex ("-" when empty), the flags joined by commas.

usage: wycheproof_table.py INPUT.json OUTPUT.txt
"""
import json
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        document = json.load(f)
    lines = []
    for group in document["testGroups"]:
        key = group["publicKey"]["uncompressed"]
        for test in group["tests"]:
            lines.append(" ".join([str(test["tcId"]), test["result"], key or "-",
                                   test["msg"] or "-", test["sig"] or "-",
                                   ",".join(test["flags"]) or "-"]))
    with open(target, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
