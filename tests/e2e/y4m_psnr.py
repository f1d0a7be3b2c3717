#!/usr/bin/python3
"""The PSNR of each frame of two YUV4MPEG2 files (4:2:0, 8 bits), plane by plane, computed with
numpy alone: a JSON list with one [Y, Cb, Cr] list per frame, null for identical planes.

    y4m_psnr.py A.y4m B.y4m
"""
import json
import math
import sys

import numpy


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    fields = data[:end].split(b" ")
    width = int(next(f for f in fields if f.startswith(b"W"))[1:])
    height = int(next(f for f in fields if f.startswith(b"H"))[1:])
    cw, ch = (width + 1) // 2, (height + 1) // 2
    size = width * height + 2 * cw * ch
    at = end + 1
    while at < len(data):
        line = data.index(b"\n", at)
        samples = numpy.frombuffer(data, dtype=numpy.uint8, count=size, offset=line + 1)
        y = samples[: width * height].reshape(height, width)
        cb = samples[width * height : width * height + cw * ch].reshape(ch, cw)
        cr = samples[width * height + cw * ch :].reshape(ch, cw)
        yield (y, cb, cr)
        at = line + 1 + size


def psnr(a, b):
    mse = numpy.mean((a.astype(numpy.float64) - b.astype(numpy.float64)) ** 2)
    return None if mse == 0 else 10 * math.log10(255.0**2 / mse)


result = [[psnr(p, q) for p, q in zip(fa, fb)] for fa, fb in zip(frames(sys.argv[1]), frames(sys.argv[2]))]
print(json.dumps(result))
