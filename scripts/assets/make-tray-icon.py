#!/usr/bin/env python3
"""Draws Talvo's 44x44 template tray icon: a rounded-square outline around a
smaller upright rounded rectangle, black on transparent (the alpha channel is
what the tray uses). Writes src/glance/img/tray-icon.png."""
import os
import struct
import sys
import zlib

W = H = 44


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Coverage (0..1) of pixel (x, y) by a rounded rectangle, 4x4 supersampled."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            if not (x0 <= px <= x1 and y0 <= py <= y1):
                continue
            cx = min(max(px, x0 + r), x1 - r)
            cy = min(max(py, y0 + r), y1 - r)
            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                hits += 1
    return hits / 16


def pixel(x, y):
    outer = rounded_rect(x, y, 3, 3, 41, 41, 9) - rounded_rect(x, y, 7, 7, 37, 37, 6)
    inner = rounded_rect(x, y, 16, 11, 28, 33, 3.5)
    return max(0.0, min(1.0, outer + inner))


def main():
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            raw += bytes((0, 0, 0, round(255 * pixel(x, y))))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(__file__), "..", "..", "src", "glance", "img", "tray-icon.png")
    with open(sys.argv[1] if len(sys.argv) > 1 else out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
