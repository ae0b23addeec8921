#!/usr/bin/env python3
"""Writes small real pictures for the signature tests: make_pictures.py DIR

DIR/logo.png (120 x 40, a PNG made with zlib) and DIR/banner.gif (200 x 30, a GIF whose LZW
stream resets its table after every pixel, so it needs no encoder).
"""
import os
import struct
import sys
import zlib


def png(w, h):
    raw = b''.join(b'\x00' + b'\x20\x40\xc0' * w for _ in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + \
            struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def gif(w, h):
    codes = [4, 0] * (w * h) + [5]  # clear, colour 0, ... end: 3-bit codes throughout
    packed, bits, n = bytearray(), 0, 0
    for c in codes:
        bits |= c << n
        n += 3
        while n >= 8:
            packed.append(bits & 255)
            bits >>= 8
            n -= 8
    if n:
        packed.append(bits & 255)
    data = bytearray([2])
    for i in range(0, len(packed), 255):
        block = packed[i:i + 255]
        data += bytes([len(block)]) + block
    data += b'\x00'
    return b'GIF89a' + struct.pack('<HH', w, h) + b'\x80\x00\x00' + b'\xc0\x20\x20\xff\xff\xff' + \
        b',' + struct.pack('<HHHH', 0, 0, w, h) + b'\x00' + bytes(data) + b';'


def main():
    d = sys.argv[1]
    with open(os.path.join(d, 'logo.png'), 'wb') as f:
        f.write(png(120, 40))
    with open(os.path.join(d, 'banner.gif'), 'wb') as f:
        f.write(gif(200, 30))


if __name__ == '__main__':
    main()
