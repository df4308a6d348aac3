#!/usr/bin/env python3
"""Writes toolbox.bmp: the control's 16 x 16, 16-colour toolbox picture (resource 102),
a framed landscape with a sun. Run it again after changing the drawing below."""
import pathlib
import struct

# The 16 standard colours of a 4-bit Windows palette (B, G, R).
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128), (128, 128, 0),
    (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0), (0, 255, 255), (255, 0, 0),
    (255, 0, 255), (255, 255, 0), (255, 255, 255),
]
# One character a pixel, top row first: k black, s grey, w white, c light blue sky,
# y yellow sun, g green hill, d dark green, b blue water.
COLOURS = {"k": 0, "s": 8, "w": 15, "c": 14, "y": 11, "g": 10, "d": 2, "b": 12}
PICTURE = [
    "kkkkkkkkkkkkkkkk",
    "kwwwwwwwwwwwwwwk",
    "kwccccccccccyywk",
    "kwcccccccccyyyyk",
    "kwcccccccccyyyyk",
    "kwccccgcccccyywk",
    "kwcccgggccccccwk",
    "kwccgggggcccgcwk",
    "kwcgggdgggcgggwk",
    "kwgggdddggggggwk",
    "kwggdddddggdggwk",
    "kwbbbbbbbbbbbbwk",
    "kwbbbwbbbbbwbbwk",
    "kwbbbbbbbbbbbbwk",
    "kwwwwwwwwwwwwwwk",
    "kkkkkkkkkkkkkkkk",
]


def bitmap_file() -> bytes:
    width = height = 16
    stride = width // 2  # two pixels a byte, already a multiple of four
    rows = b""
    for line in reversed(PICTURE):  # bottom-up
        indexes = [COLOURS[ch] for ch in line]
        rows += bytes(indexes[i] << 4 | indexes[i + 1] for i in range(0, width, 2))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for b, g, r in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, stride * height, 2835, 2835, 16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return header + info + palette + rows


if __name__ == "__main__":
    pathlib.Path(__file__).with_name("toolbox.bmp").write_bytes(bitmap_file())
