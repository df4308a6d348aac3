#!/usr/bin/env python3
"""Writes the sample picture as a PAM file (RGB_ALPHA) to standard output.

samples/sample.tga is this picture saved by our own TGA writer:
    python3 samples/make_sample.py > sample.pam
    build/cli/imagefile convert sample.pam samples/sample.tga
"""
import sys

WIDTH, HEIGHT = 64, 48


def pixel(x, y):
    # Colour bands from left to right, darker towards the bottom, and a white disc.
    if (x - 44) ** 2 + (y - 16) ** 2 <= 81:
        return 255, 255, 255
    shade = 255 - y * 3
    band = x * 6 // WIDTH
    red = shade if band in (0, 1, 5) else 0
    green = shade if band in (1, 2, 3) else 0
    blue = shade if band in (3, 4, 5) else 0
    return red, green, blue


def main():
    out = sys.stdout.buffer
    out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (WIDTH, HEIGHT))
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            rows += bytes(pixel(x, y)) + b"\xff"
    out.write(rows)


if __name__ == "__main__":
    main()
