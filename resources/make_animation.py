#!/usr/bin/env python3
"""Draws the progress window's clip (resource "AVI" 129): a ring of twelve dots with a
bright head running round it and a fading tail, on the button-face grey.

A RIFF AVI with one uncompressed video stream: 12 frames of 199 x 133 pixels at 32 bits
(BI_RGB, handler "DIB "), 66,667 us a frame (15 frames a second), an index chunk, and a
JUNK chunk that brings the file to 1,274,880 bytes.

usage: make_animation.py OUTPUT.avi
"""
import math
import struct
import sys

WIDTH, HEIGHT, FRAMES = 199, 133, 12
FRAME_US = 66667
FILE_SIZE = 1274880
BACKGROUND = (0xF0, 0xF0, 0xF0)  # the top-left pixel: the control draws it transparent
HEAD = (0xD0, 0x78, 0x00)        # a blue head (the tuples are in BGR order)
TAIL_END = (0xD8, 0xD8, 0xD8)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def frame(index):
    """BGRA rows, bottom-up, of one frame."""
    cx, cy, ring, dot = WIDTH / 2, HEIGHT / 2 - 4, 38, 7.5
    pixels = [[BACKGROUND] * WIDTH for _ in range(HEIGHT)]
    for d in range(12):
        angle = 2 * math.pi * d / 12 - math.pi / 2
        x, y = cx + ring * math.cos(angle), cy + ring * math.sin(angle)
        age = (index - d) % 12  # 0 is the head, larger is further back in the tail
        colour = mix(HEAD, TAIL_END, min(age / 6, 1.0))
        for py in range(int(y - dot - 1), int(y + dot + 2)):
            for px in range(int(x - dot - 1), int(x + dot + 2)):
                distance = math.hypot(px + 0.5 - x, py + 0.5 - y)
                if 0 <= px < WIDTH and 0 <= py < HEIGHT and distance <= dot:
                    edge = min(1.0, dot - distance)  # soften the rim
                    pixels[py][px] = mix(BACKGROUND, colour, edge)
    # A thin bar under the ring, filling with the frames.
    bar_y, bar_left, bar_right = HEIGHT - 16, 40, WIDTH - 40
    filled = bar_left + (bar_right - bar_left) * (index + 1) // FRAMES
    for py in range(bar_y, bar_y + 4):
        for px in range(bar_left, bar_right):
            pixels[py][px] = HEAD if px < filled else TAIL_END
    rows = []
    for row in reversed(pixels):
        rows.append(b"".join(bytes((b, g, r, 0)) for b, g, r in row))
    return b"".join(rows)


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff_list(kind, tag, data):
    return kind + struct.pack("<I", len(data) + 4) + tag + data


def main(path):
    frame_size = WIDTH * HEIGHT * 4
    avih = struct.pack("<IIIIIIIIII4I", FRAME_US, frame_size * 15, 0, 0x10,  # AVIF_HASINDEX
                       FRAMES, 0, 1, frame_size, WIDTH, HEIGHT, 0, 0, 0, 0)
    strh = (b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, 15, 0, FRAMES,
                                            frame_size, 0xFFFFFFFF, 0, 0, 0, WIDTH, HEIGHT))
    strf = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 32, 0, frame_size, 0, 0, 0, 0)
    header = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) +
                       riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    frames = [chunk(b"00db", frame(i)) for i in range(FRAMES)]
    movi = riff_list(b"LIST", b"movi", b"".join(frames))
    index = b""
    offset = 4  # offsets count from the "movi" tag
    for f in frames:
        index += b"00db" + struct.pack("<III", 0x10, offset, frame_size)  # AVIIF_KEYFRAME
        offset += len(f)
    idx1 = chunk(b"idx1", index)
    body_without_junk = 4 + len(header) + len(movi) + len(idx1)
    junk_data = FILE_SIZE - 8 - body_without_junk - 8
    if junk_data < 0:
        sys.exit("the clip does not fit in %d bytes" % FILE_SIZE)
    junk = chunk(b"JUNK", b"\0" * junk_data)
    avi = riff_list(b"RIFF", b"AVI ", header + junk + movi + idx1)
    assert len(avi) == FILE_SIZE, len(avi)
    with open(path, "wb") as out:
        out.write(avi)


if __name__ == "__main__":
    main(sys.argv[1])
