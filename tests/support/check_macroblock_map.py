#!/usr/bin/python3
"""Reads the PNG maps the macroblock-map test wrote, with Pillow (independent of the writer), and
checks them against what the test's stream was built with.

  check_macroblock_map.py PLAIN.png KINDS.png QUANT.png SCALE EXPECT.txt

EXPECT.txt: one line per macroblock in address order: "col row kind tint-rgb forward back"
where forward/back are "-" or "dx,dy" (the arrow's end relative to the macroblock centre, in
map pixels) and tint-rgb the kind's colour; then a line "quant q0 q1 ..." per macroblock.
Prints the mismatches; exit status 1 if there is any."""
import sys
from PIL import Image

plain, kinds, quant = (Image.open(p).convert("RGB") for p in sys.argv[1:4])
scale = int(sys.argv[4])
lines = open(sys.argv[5]).read().split("\n")
failures = []
quantizers = []
for line in lines:
    if not line.strip():
        continue
    f = line.split()
    if f[0] == "quant":
        quantizers = [int(q) for q in f[1:]]
        continue
    col, row, kind = int(f[0]), int(f[1]), f[2]
    tint = tuple(int(v) for v in f[3].split(","))
    x0, y0 = col * 16 * scale, row * 16 * scale
    # A pixel away from the grid and the arrows: the picture blended with the kind's colour.
    for (px, py) in ((x0 + 2 * scale, y0 + 3 * scale), (x0 + 13 * scale, y0 + 12 * scale)):
        base = plain.getpixel((px, py))
        got = kinds.getpixel((px, py))
        want = tuple(round(b * 0.55 + t * 0.45) for b, t in zip(base, tint))
        if any(abs(g - w) > 2 for g, w in zip(got, want)):
            failures.append(f"macroblock {col},{row} ({kind}) at {px},{py}: {got}, want about {want}")
    cx, cy = x0 + 8 * scale, y0 + 8 * scale
    arrows = {"forward": ((255, 221, 0), f[4]), "backward": ((0, 229, 255), f[5])}
    centre = kinds.getpixel((cx, cy))
    colours = [c for c, v in arrows.values() if v != "-"]
    if colours and centre not in colours:
        failures.append(f"macroblock {col},{row}: no arrow starts at its centre ({centre})")
    if not colours and centre in [c for c, _ in arrows.values()]:
        failures.append(f"macroblock {col},{row}: an arrow at a macroblock without vectors")
    for name, (colour, end) in arrows.items():
        if end == "-":
            continue
        dx, dy = (int(v) for v in end.split(","))
        ex, ey = cx + dx, cy + dy
        if 0 <= ex < kinds.width and 0 <= ey < kinds.height and kinds.getpixel((ex, ey)) not in colours:
            failures.append(f"macroblock {col},{row}: the {name} arrow does not end at {ex},{ey}")
# The heat map: higher quantizer_scale, redder and less blue.
reds = []
for i, q in enumerate(quantizers):
    cols = kinds.width // (16 * scale)
    col, row = i % cols, i // cols
    px, py = col * 16 * scale + 3 * scale, row * 16 * scale + 3 * scale
    r, g, b = quant.getpixel((px, py))
    reds.append((q, r - b))
for (qa, da), (qb, db) in zip(sorted(reds), sorted(reds)[1:]):
    if qb > qa and not db > da:
        failures.append(f"quantizer {qb} is not redder than {qa} ({db} <= {da})")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
