#!/usr/bin/env bash
# Per-picture macroblock and motion-vector facts of the test corpus, taken from
# ffmpeg's MPEG-1 decoder (a peer decoder, not m1vanalyze), for the end-to-end tests
# in tests/e2e/test_streams_corpus.cpp.
#
# Writes two tables (tab-separated, one header line, one line per picture that ffmpeg
# decodes, in decoding order; `picture` is the picture's index in the manifest's
# types_decode_order, so pictures ffmpeg drops are simply missing):
#
#   tests/data/ffmpeg_mb_types.tsv        from `ffmpeg -debug mb_type+qp`
#     file picture type intra forward backward interpolated skipped intra_qscale_max
#     The five counts are ffmpeg's macroblock letters: intra (i/I/A), forward only
#     ('>'), backward only ('<'), both directions ('X'), skipped ('S').
#     intra_qscale_max is the largest quantizer_scale of an intra macroblock (ffmpeg
#     prints MPEG-1 quantizer_scale doubled; halved here), 0 without intra macroblocks.
#
#   tests/data/ffmpeg_motion_vectors.tsv  from python3-av with -flags2 +export_mvs
#     file picture type then, for hf vf hb vb (horizontal/vertical, forward/backward):
#     max_C sum_C count_C over the vectors of the coded (not skipped) macroblocks, in
#     half-sample units: max_C = largest |component|, sum_C and count_C = sum and
#     number of the non-zero |component| values.
#
# ffmpeg emits both kinds of facts when it outputs a picture (display order), and not
# for the reference picture it flushes at the end of the input.  So each stream is fed
# twice in a row: the second copy makes ffmpeg output every picture of the first, and
# only the first copy's pictures are kept.  Display order is mapped back to decoding
# order with the reordering rule of the standard (a B picture is output at once, a
# reference picture when the next reference picture arrives); the picture types of the
# mapping are checked against ffmpeg's own.
#
# Needs ffmpeg and Debian's python3-av (for /usr/bin/python3).
# Usage: tools/ffmpeg_mb_facts.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -x /usr/bin/python3 ]]; then PY=/usr/bin/python3; else PY=python3; fi
command -v ffmpeg >/dev/null || { echo "ffmpeg_mb_facts: ffmpeg not found" >&2; exit 1; }

exec "$PY" - "$ROOT" <<'PYTHON'
import os
import re
import subprocess
import sys
import tempfile

import av
import av.logging

av.logging.set_level(av.logging.ERROR)

root = sys.argv[1]
manifest = os.path.join(root, "tests/data/manifest.tsv")
out_types = os.path.join(root, "tests/data/ffmpeg_mb_types.tsv")
out_mvs = os.path.join(root, "tests/data/ffmpeg_motion_vectors.tsv")


def fail(message):
    sys.exit("ffmpeg_mb_facts: " + message)


def decoded_indices(types):
    """Indices (decoding order) of the pictures a decoder can decode: a P picture
    needs one reference picture before it, a B picture two."""
    refs = 0
    kept = []
    for i, t in enumerate(types):
        if t in "IP":
            if t == "P" and refs == 0:
                continue
            refs += 1
            kept.append(i)
        elif t == "B" and refs >= 2:
            kept.append(i)
    return kept


def display_order(indices, types):
    """Decoding-order indices rearranged into the order a decoder outputs them."""
    out = []
    held = None
    for i in indices:
        if types[i] == "B":
            out.append(i)
        else:
            if held is not None:
                out.append(held)
            held = i
    if held is not None:
        out.append(held)
    return out


LINE = re.compile(r"^\[mpeg1video @ (0x[0-9a-f]+)\] (.*)$")


def ffmpeg_mb_records(path):
    """One record per output picture: (type letter, rows of (qp, letter))."""
    run = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-threads", "1", "-v", "repeat+debug",
         "-debug", "mb_type+qp", "-f", "mpegvideo", "-i", path, "-f", "null", "-"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    records = []
    context = None
    for raw in run.stderr.decode("latin-1").splitlines():
        m = LINE.match(raw)
        if not m:
            continue
        address, text = m.groups()
        if text.startswith("New frame, type: "):
            if context is None:
                context = address
            if address != context:
                fail("%s: more than one decoder prints macroblock types" % path)
            records.append((text[-1], []))
            continue
        if address != context or not records:
            continue
        # Each macroblock prints as "%2d" (qp) followed by three characters (type,
        # partition, interlacing): five characters per macroblock.
        row = []
        for pos in range(0, len(text) - len(text) % 5, 5):
            cell = text[pos:pos + 5]
            row.append((int(cell[0:2]), cell[2]))
        if row:
            records[-1][1].append(row)
    return records


def mv_records(path):
    container = av.open(path, format="mpegvideo")
    stream = container.streams.video[0]
    stream.codec_context.thread_count = 1
    stream.codec_context.options = {"flags2": "+export_mvs"}
    frames = []
    for frame in container.decode(stream):
        side = frame.side_data.get("MOTION_VECTORS")
        vectors = [] if side is None else list(side.to_ndarray())
        frames.append((frame.pict_type.name, vectors))
    container.close()
    return frames


rows = [line.rstrip("\n").split("\t") for line in open(manifest)]
header, rows = rows[0], rows[1:]
col = {name: i for i, name in enumerate(header)}

types_out = ["file\tpicture\ttype\tintra\tforward\tbackward\tinterpolated\tskipped\tintra_qscale_max"]
mvs_out = ["file\tpicture\ttype\t" + "\t".join(
    "%s_%s" % (what, c) for c in ("hf", "vf", "hb", "vb") for what in ("max", "sum", "count"))]

with tempfile.TemporaryDirectory() as tmp:
    for row in rows:
        rel = row[col["file"]]
        types = row[col["types_decode_order"]]
        decoded = decoded_indices(types)
        if "".join(types[i] for i in decoded) != row[col["ffprobe_types"]]:
            fail("%s: decodable pictures differ from ffprobe_types" % rel)
        shown = display_order(decoded, types)
        data = open(os.path.join(root, rel), "rb").read()
        twice = os.path.join(tmp, "twice.m1v")
        with open(twice, "wb") as f:
            f.write(data + data)

        mbs = ffmpeg_mb_records(twice)
        mvs = mv_records(twice)
        # The second copy decodes completely (its leading B pictures, if any, have
        # their references now), so ffmpeg outputs every picture of both copies.
        if len(mbs) < len(shown) or len(mvs) != len(shown) + len(types):
            fail("%s: %d/%d output pictures, expected %d of the first copy" % (rel, len(mbs), len(mvs), len(shown)))
        per_picture = {}
        for k, index in enumerate(shown):
            letter, grid = mbs[k]
            if letter != types[index] or mvs[k][0] != types[index]:
                fail("%s: output picture %d is %s/%s, expected %s" % (rel, k, letter, mvs[k][0], types[index]))
            mb_w = (int(row[col["width"]]) + 15) // 16
            mb_h = (int(row[col["height"]]) + 15) // 16
            if len(grid) != mb_h or any(len(r) != mb_w for r in grid):
                fail("%s: macroblock grid of output picture %d is not %dx%d" % (rel, k, mb_w, mb_h))
            counts = {"intra": 0, ">": 0, "<": 0, "X": 0, "S": 0}
            qmax = 0
            kinds = {}
            for y, mb_row in enumerate(grid):
                for x, (qp, t) in enumerate(mb_row):
                    if t in "iIA":
                        counts["intra"] += 1
                        if qp % 2:
                            fail("%s: odd MPEG-1 qp %d" % (rel, qp))
                        qmax = max(qmax, qp // 2)
                    elif t in "><XS":
                        counts[t] += 1
                    else:
                        fail("%s: macroblock letter %r" % (rel, t))
                    kinds[(x, y)] = t
            stats = {c: [0, 0, 0] for c in ("hf", "vf", "hb", "vb")}
            for v in mvs[k][1]:
                if int(v["w"]) != 16 or int(v["h"]) != 16 or int(v["motion_scale"]) != 2:
                    fail("%s: vector block %dx%d scale %d" % (rel, v["w"], v["h"], v["motion_scale"]))
                where = ((int(v["dst_x"]) - 8) // 16, (int(v["dst_y"]) - 8) // 16)
                kind = kinds.get(where)
                if kind is None or kind in "iIA":
                    fail("%s: vector at %s on macroblock %r" % (rel, where, kind))
                if kind == "S":
                    continue  # not coded: the vector is a copy of the prediction
                direction = "f" if int(v["source"]) < 0 else "b"
                for axis, value in (("h", int(v["motion_x"])), ("v", int(v["motion_y"]))):
                    s = stats[axis + direction]
                    s[0] = max(s[0], abs(value))
                    if value != 0:
                        s[1] += abs(value)
                        s[2] += 1
            per_picture[index] = (counts, qmax, stats)
        for index in decoded:
            counts, qmax, stats = per_picture[index]
            types_out.append("\t".join(str(x) for x in (
                rel, index, types[index], counts["intra"], counts[">"], counts["<"], counts["X"],
                counts["S"], qmax)))
            mvs_out.append("\t".join([rel, str(index), types[index]] + [
                str(stats[c][i]) for c in ("hf", "vf", "hb", "vb") for i in range(3)]))

with open(out_types, "w") as f:
    f.write("\n".join(types_out) + "\n")
with open(out_mvs, "w") as f:
    f.write("\n".join(mvs_out) + "\n")
print("wrote %s (%d pictures) and %s" % (out_types, len(types_out) - 1, out_mvs))
PYTHON
