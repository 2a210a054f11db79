#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24-bit TrueColor) into a PNG, optionally cropped.

usage: xwd_to_png.py DUMP.xwd OUT.png [X Y WIDTH HEIGHT]
"""
import struct
import sys
import zlib


def read_xwd(path, box=None):
    """RGB rows of the dump, or of the box (x, y, width, height) inside it."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = fields[:6]
    byte_order, bytes_per_line = fields[7], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    colors = fields[19]
    # Some servers report 24 bits a pixel while the lines hold 4 bytes a pixel.
    bytes_per_pixel = bytes_per_line // width
    if pixmap_format != 2 or depth != 24 or bytes_per_pixel not in (3, 4):
        sys.exit("only 24-bit TrueColor ZPixmap dumps are read")
    start = header_size + colors * 12
    x, y, w, h = box if box else (0, 0, width, height)

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for row in range(y, y + h):
        line = data[start + row * bytes_per_line + x * bytes_per_pixel:
                    start + row * bytes_per_line + (x + w) * bytes_per_pixel]
        out = bytearray()
        for i in range(0, len(line), bytes_per_pixel):
            chunk = line[i:i + bytes_per_pixel] + b"\0" * (4 - bytes_per_pixel)
            pixel = struct.unpack("<I" if byte_order == 0 else ">I", chunk)[0]
            out += bytes(((pixel >> shifts[0]) & 255, (pixel >> shifts[1]) & 255,
                          (pixel >> shifts[2]) & 255))
        rows.append(bytes(out))
    return w, rows


def write_png(path, width, rows):
    def chunk(tag, body):
        return (struct.pack(">I", len(body)) + tag + body +
                struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)


def main():
    box = tuple(int(v) for v in sys.argv[3:7]) if len(sys.argv) == 7 else None
    width, rows = read_xwd(sys.argv[1], box)
    write_png(sys.argv[2], width, rows)


if __name__ == "__main__":
    main()
