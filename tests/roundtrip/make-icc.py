#!/usr/bin/env python3
"""Writes a small, valid ICC v2 RGB display profile (sRGB primaries, gamma
2.2) to the file named: enough for every reader to accept and carry it."""
import struct
import sys


def s15(v):
    return struct.pack('>i', round(v * 65536))


def xyz(x, y, z):
    return b'XYZ ' + b'\0' * 4 + s15(x) + s15(y) + s15(z)


def text(t):
    return b'text' + b'\0' * 4 + t.encode() + b'\0'


def desc(t):
    ascii_part = t.encode() + b'\0'
    return (b'desc' + b'\0' * 4 + struct.pack('>I', len(ascii_part)) + ascii_part +
            b'\0' * 8 + b'\0' * 3 + b'\0' * 67)


curve = b'curv' + b'\0' * 4 + struct.pack('>IH', 1, round(2.2 * 256)) + b'\0\0'
tags = [
    (b'desc', desc('kevra test RGB')),
    (b'cprt', text('No copyright, made for tests')),
    (b'wtpt', xyz(0.9642, 1.0, 0.8249)),
    (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)),
    (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)),
    (b'bXYZ', xyz(0.1431, 0.0606, 0.7141)),
    (b'rTRC', curve), (b'gTRC', curve), (b'bTRC', curve),
]
offset = 128 + 4 + 12 * len(tags)
table, data = b'', b''
for sig, body in tags:
    while (offset + len(data)) % 4:
        data += b'\0'
    table += sig + struct.pack('>II', offset + len(data), len(body))
    data += body
body = struct.pack('>I', len(tags)) + table + data
size = 128 + len(body)
header = (struct.pack('>I', size) + b'kevr' + bytes([2, 0x10, 0, 0]) + b'mntrRGB XYZ ' + b'\0' * 12 +
          b'acsp' + b'\0' * 4 + struct.pack('>I', 0) + b'\0' * 8 + b'\0' * 8 + struct.pack('>I', 0) +
          s15(0.9642) + s15(1.0) + s15(0.8249) + b'kevr' + b'\0' * 44)
assert len(header) == 128
with open(sys.argv[1], 'wb') as f:
    f.write(header + body)
