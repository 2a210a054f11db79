#!/usr/bin/env python3
"""Makes the packages sfxpack refuses to make, from ones it made, for the stub's runs.

  edit_package.py modern-only IN OUT        sets the stub copy's modern-only flag
  edit_package.py key-id IN OUT HEX         names another key in the closing P-256 block
  edit_package.py resign-dsa IN OUT KEY     closes IN's signed range again with a raw block,
                                            signed with the DSA key over the plain MD5
  edit_package.py rename IN OUT KEY OLD NEW  lists IN's entry OLD as NEW (a name of the same
                                            length), the directory and the package signed
                                            again with the DSA key as sfxpack signs them
  edit_package.py names-alone IN OUT KEY    IN's directory as a stub that knows only "NAME"
                                            and "PTRL" reads it ("PATH" and "UNPK" left out),
                                            signed again as for rename
  edit_package.py record IN OUT KEY NAME KIND   the record of IN's entry NAME changed as KIND
                                            says (see RECORD_EDITS), in place, its length
                                            kept, and the package signed again as for rename

A flag set after signing breaks a DSA signature, so a DSA package of a modern-only stub is
made by setting the flag and signing again; a digest block covers only the bytes 0x20..0x7F,
so the flag (0x00 to 0x01) leaves it valid.
"""
import hashlib
import struct
import subprocess
import sys
import tempfile
import zlib

SLOT_MARKER = b"QELsetupKeySlot2"
DSA_KEYS_SIZE = 4 * (128 + 20 + 128 + 128)
RAW_MAGIC = b"QELSignd"
RAW_BLOCK_SIZE = 48
P256_MAGIC = b"QELSigEC"
P256_BLOCK_SIZE = 88
P256_KEY_ID_AT = 64
TRAILER_SIZE = 20
RECORD_HEADER_SIZE = 24


def modern_only(data):
    at = data.find(SLOT_MARKER)
    if at < 0:
        sys.exit("no key slot of this release in the file")
    data[at + len(SLOT_MARKER) + DSA_KEYS_SIZE] |= 0x01


def key_id(data, text):
    if data[-8:] != P256_MAGIC:
        sys.exit("the file does not end with a P-256 block")
    start = len(data) - P256_BLOCK_SIZE + P256_KEY_ID_AT
    data[start:start + 8] = bytes.fromhex(text)


def der_to_raw(der, size):
    """r and s of a DER ECDSA/DSA signature, each as `size` big-endian bytes."""
    assert der[0] == 0x30
    at, values = 2, []
    for _ in range(2):
        assert der[at] == 0x02
        length = der[at + 1]
        values.append(der[at + 2:at + 2 + length].lstrip(b"\0").rjust(size, b"\0"))
        at += 2 + length
    return values[0] + values[1]


def without_signing_fields(data):
    """The bytes with the PE checksum and the certificate-table entry read as zeros, as
    sfxpack signs a package, so that it may be signed with Authenticode afterwards."""
    data = bytearray(data)
    header = struct.unpack_from("<I", data, 0x3C)[0] + 24
    entry = header + (128 if struct.unpack_from("<H", data, header)[0] == 0x10B else 144)
    data[header + 64:header + 68] = bytes(4)
    data[entry:entry + 8] = bytes(8)
    return bytes(data)


def raw_block(signed, key):
    """A raw block over the MD5 of `signed`, signed with the DSA key."""
    with tempfile.NamedTemporaryFile() as digest:
        digest.write(hashlib.md5(signed).digest())
        digest.flush()
        der = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-in", digest.name],
                             check=True, capture_output=True).stdout
    return der_to_raw(der, 20) + RAW_MAGIC


def resign_dsa(data, key):
    if data[-8:] != RAW_MAGIC:
        sys.exit("the file does not end with a raw block")
    signed = bytes(data[:-RAW_BLOCK_SIZE])
    return bytearray(signed + raw_block(signed, key))


def chunks(body):
    """The (tag, body) chunks of a directory body, in order."""
    at = 0
    while at + 8 <= len(body):
        tag, length = struct.unpack_from("<4sI", body, at)
        yield tag, body[at + 8:at + 8 + length]
        at += 8 + length


def chunk(tag, body):
    return struct.pack("<4sI", tag, len(body)) + body


def names_alone(directory):
    """The directory with "PATH" and "UNPK" left out of every "FILE"."""
    def entry(body):
        return b"".join(chunk(t, b) for t, b in chunks(body) if t not in (b"PATH", b"UNPK"))

    def top(tag, body):
        if tag != b"LIST":
            return chunk(tag, body)
        return chunk(tag, b"".join(chunk(t, entry(b) if t == b"FILE" else b)
                                   for t, b in chunks(body)))
    return b"".join(top(t, b) for t, b in chunks(directory))


def read_directory(data):
    """The trailer's place, the directory record's place and magic, and its unpacked body.
    Behind the record come its raw block, the trailer and the closing block."""
    trailer = len(data) - RAW_BLOCK_SIZE - TRAILER_SIZE
    offset = struct.unpack_from("<I", data, trailer)[0]
    magic, _, packed = struct.unpack_from("<16sII", data, offset)
    start = offset + RECORD_HEADER_SIZE
    return trailer, offset, magic, zlib.decompress(bytes(data[start:start + packed]))


def edit_directory(data, key, change):
    """The directory record unpacked, changed, packed and signed again."""
    trailer, offset, magic, directory = read_directory(data)
    directory = change(directory)
    packed_directory = zlib.compress(directory, 9)
    record = struct.pack("<16sII", magic, len(directory), len(packed_directory)) + packed_directory
    signed = (bytes(data[:offset]) + record + raw_block(record, key) +
              bytes(data[trailer:trailer + TRAILER_SIZE]))
    closing = raw_block(without_signing_fields(signed), key)
    return bytearray(signed + closing)


def directory_entries(data):
    """(name, offset, length) of every "FILE" of the package's directory."""
    for tag, body in chunks(read_directory(data)[3]):
        if tag != b"LIST":
            continue
        for kind, entry in chunks(body):
            if kind != b"FILE":
                continue
            fields = dict(chunks(entry))
            at, length, _ = struct.unpack("<III", fields[b"PTRL"])
            yield fields[b"NAME"].decode("utf-8"), at, length


ZSTD_MAGIC = struct.pack("<I", 0xFD2FB528)


def raw_zstd_frame(content, window_log=None, declared=None):
    """A zstd frame of raw blocks holding `content`, declaring `declared` bytes (its length
    unless given) in 4 bytes, without a checksum. With a window log the frame names its
    window (not single-segment); without, its window is its content."""
    declared = len(content) if declared is None else declared
    if window_log is None:
        header = bytes([0x80 | 0x20])  # 4-byte content size, single segment
    else:
        header = bytes([0x80, (window_log - 10) << 3])
    frame = ZSTD_MAGIC + header + struct.pack("<I", declared)
    blocks = [content[at:at + 65536] for at in range(0, len(content), 65536)] or [b""]
    for index, block in enumerate(blocks):
        last = 1 if index == len(blocks) - 1 else 0
        frame += struct.pack("<I", last | (len(block) << 3))[:3] + block
    return frame


RAW_FRAME_OVERHEAD = 4 + 1 + 4 + 3  # magic, header byte, content size, one block header


def crafted(packed, window_log=None, unpacked_change=0, declared_change=0, trailing=0):
    """A record body of exactly `packed` bytes, as a frame of raw blocks (and `trailing`
    zero bytes after it), and the unpacked length its record header gives."""
    size = packed - RAW_FRAME_OVERHEAD - (0 if window_log is None else 1) - trailing
    assert 0 < size <= 65536, "a record of one raw block is edited"
    content = bytes((i * 7) & 0xFF for i in range(size))
    frame = raw_zstd_frame(content, window_log, size + declared_change)
    return size + unpacked_change, frame + bytes(trailing)


# What `record` makes of a zstd record: a new unpacked length (None: kept) and body.
RECORD_EDITS = {
    # The same bytes, the last ten of the body left out of its packed length.
    "cut": lambda unpacked, body: (unpacked, None, len(body) - 10),
    # One byte in the middle of the packed bytes changed.
    "changed-byte": lambda unpacked, body: (
        unpacked, body[:len(body) // 2] + bytes([body[len(body) // 2] ^ 0x5A]) +
        body[len(body) // 2 + 1:], None),
    # A frame that names a window of 16 MiB, and one of 8 MiB that is read.
    "window-16m": lambda unpacked, body: crafted(len(body), window_log=24) + (None,),
    "window-8m": lambda unpacked, body: crafted(len(body), window_log=23) + (None,),
    # A good frame in a record whose unpacked length is one byte more than the frame holds.
    "record-longer": lambda unpacked, body: crafted(len(body), unpacked_change=1) + (None,),
    # A frame that declares a byte more than its blocks hold, in a record that agrees.
    "frame-declares-more": lambda unpacked, body: crafted(
        len(body), unpacked_change=1, declared_change=1) + (None,),
    # A good frame and, within the packed length, four bytes after it.
    "trailing": lambda unpacked, body: crafted(len(body), trailing=4) + (None,),
    # A magic that no stub knows: what a stub meets in a record of a later kind.
    "unknown-magic": lambda unpacked, body: (unpacked, body, None),
}


def edit_record(data, key, name, kind):
    matches = [(at, length) for entry, at, length in directory_entries(data)
               if entry.rsplit("\\", 1)[-1] == name]
    if len(matches) != 1:
        sys.exit("the directory does not list %s once" % name)
    at, _ = matches[0]
    magic, unpacked, packed = struct.unpack_from("<16sII", data, at)
    body = bytes(data[at + RECORD_HEADER_SIZE:at + RECORD_HEADER_SIZE + packed])
    unpacked, new_body, new_packed = RECORD_EDITS[kind](unpacked, body)
    if kind == "unknown-magic":
        magic = magic[:-1] + b"Y"
    if new_body is not None:
        assert len(new_body) == packed, "the record keeps its length"
        data[at + RECORD_HEADER_SIZE:at + RECORD_HEADER_SIZE + packed] = new_body
    data[at:at + RECORD_HEADER_SIZE] = struct.pack(
        "<16sII", magic, unpacked, packed if new_packed is None else new_packed)
    signed = bytes(data[:-RAW_BLOCK_SIZE])
    return bytearray(signed + raw_block(without_signing_fields(signed), key))


def rename(data, key, old, new):
    if len(old) != len(new):
        sys.exit("the new name must be as long as the old one")

    def change(directory):
        if directory.count(old) != 1:
            sys.exit("the directory does not name the entry once")
        return directory.replace(old, new)
    return edit_directory(data, key, change)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip())
    command, source, target, *rest = sys.argv[1:]
    with open(source, "rb") as f:
        data = bytearray(f.read())
    if command == "modern-only":
        modern_only(data)
    elif command == "key-id":
        key_id(data, rest[0])
    elif command == "resign-dsa":
        data = resign_dsa(data, rest[0])
    elif command == "rename":
        data = rename(data, rest[0], rest[1].encode("latin-1"), rest[2].encode("latin-1"))
    elif command == "record":
        data = edit_record(data, rest[0], rest[1], rest[2])
    elif command == "names-alone":
        data = edit_directory(data, rest[0], names_alone)
    else:
        sys.exit("unknown command " + command)
    with open(target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
