#!/usr/bin/env python3
"""Draws the stub's icon (resource 1): a 32 x 32, 32-bit icon of a box with a down arrow."""
import struct
import sys

SIZE = 32


def pixel(x, y):
    """BGRA colour of the pixel at (x, y), y counted from the top."""
    inside_box = 4 <= x < 28 and 10 <= y < 29
    corner = (x in (4, 27)) and (y in (10, 28))
    if inside_box and not corner:
        if y < 14:
            return (0x30, 0x70, 0xC0, 0xFF)  # lid, darker
        return (0x40, 0x90, 0xE0, 0xFF)
    # The arrow above the box: a shaft and a head pointing into the lid.
    if 14 <= x < 18 and 1 <= y < 7:
        return (0x20, 0xA0, 0x20, 0xFF)
    if 7 <= y < 11 and abs(x - 15.5) < (11 - y) * 1.2:
        return (0x20, 0xA0, 0x20, 0xFF)
    return (0, 0, 0, 0)


def main(path):
    rows = []
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    colour = b"".join(rows)
    mask = bytes(SIZE * SIZE // 8)  # alpha decides; the AND mask lets everything through
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    icon = struct.pack("<HHH", 0, 1, 1)
    icon += struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
