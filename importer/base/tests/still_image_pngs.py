#!/usr/bin/python3
"""Writes PNG files that ffmpeg cannot make, for the still-image tests:
  two_by_one.png  2x1 RGB, pixels (255,0,0) and (0,0,255)
  pal_trns.png    5x3 palette image with tRNS alpha
  adam7.png       13x9 RGBA, Adam7 interlaced
  gray16a.png     6x4 16-bit gray with alpha
usage: still_image_pngs.py FOLDER"""
import os, struct, sys, zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(path, width, height, depth, colour, raw, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rows(pixels, width, height, bpp):
    return b"".join(b"\x00" + pixels[y * width * bpp:(y + 1) * width * bpp] for y in range(height))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "two_by_one.png"), 2, 1, 8, 2, b"\x00" + bytes([255, 0, 0, 0, 0, 255]))

    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250])
    trns = bytes([255, 128, 0])  # the fourth entry stays opaque
    indices = bytes((x + 2 * y) % 4 for y in range(3) for x in range(5))
    png(os.path.join(folder, "pal_trns.png"), 5, 3, 8, 3, rows(indices, 5, 3, 1),
        extra=chunk(b"PLTE", palette) + chunk(b"tRNS", trns))

    w, h = 13, 9
    rgba = bytes(v for y in range(h) for x in range(w)
                 for v in ((x * 19) & 255, (y * 29) & 255, (x * y * 7) & 255, 255 - x * 9))
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            line = b"".join(rgba[(y * w + x) * 4:(y * w + x) * 4 + 4] for x in range(x0, w, dx))
            if line:
                raw += b"\x00" + line
    png(os.path.join(folder, "adam7.png"), w, h, 8, 6, raw, interlace=1)

    gray = b"".join(struct.pack(">HH", (x * 12000 + y * 3000) & 0xFFFF, 65535 - x * 9000)
                    for y in range(4) for x in range(6))
    png(os.path.join(folder, "gray16a.png"), 6, 4, 16, 4, rows(gray, 6, 4, 4))


if __name__ == "__main__":
    main(sys.argv[1])
