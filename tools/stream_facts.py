#!/usr/bin/env python3
"""Byte-level facts about an MPEG-1 video elementary stream, for the test corpus.

Standard library only.  The byte parse here is deliberately independent of
the analyzer under test: it scans for start codes (00 00 01 xx) and reads a
few fixed-position header fields.  It also runs ffprobe and mediainfo (peer
tools) and cross-checks the picture types read from the bytes against what
ffprobe decodes.

Usage:
  stream_facts.py --header
      print the manifest header line
  stream_facts.py FILE ENCODER QSCALE [--name NAME]
      print one manifest row for FILE; exits non-zero if the byte parse and
      ffprobe disagree
  stream_facts.py --json FILE
      print every byte-level fact (more than the manifest holds) as JSON
  stream_facts.py --drop-first-gop IN OUT
      write IN without its first GOP (keeps the first sequence header), to
      make a stream that starts with an open GOP
"""

import json
import os
import subprocess
import sys

COLUMNS = [
    "file",
    "encoder",
    "width",
    "height",
    "frame_rate",
    "picture_rate_code",
    "file_size",
    "ends_with_end_code",
    "pictures",
    "types_decode_order",
    "ffprobe_types",
    "mediainfo_format",
    "closed_gop",
    "load_intra_matrix",
    "load_non_intra_matrix",
    "qscale",
    "slices_per_picture",
]

PICTURE_START = 0x00
USER_DATA = 0xB2
SEQUENCE_HEADER = 0xB3
SEQUENCE_ERROR = 0xB4
EXTENSION = 0xB5
SEQUENCE_END = 0xB7
GROUP_START = 0xB8
TYPE_LETTERS = {1: "I", 2: "P", 3: "B", 4: "D"}
PICTURE_RATES = {
    1: "24000/1001", 2: "24/1", 3: "25/1", 4: "30000/1001",
    5: "30/1", 6: "50/1", 7: "60000/1001", 8: "60/1",
}


class Bits:
    """MSB-first bit reader over a bytes object starting at a byte offset."""

    def __init__(self, data, offset):
        self.data = data
        self.pos = offset * 8

    def read(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            value = (value << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value


def start_codes(data):
    """Yield (offset_of_00, code) for every 00 00 01 xx in data."""
    i = 0
    n = len(data)
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0 or i + 3 >= n:
            return
        yield i, data[i + 3]
        i += 3


def parse(data):
    facts = {
        "sequence_headers": 0,
        "gops": 0,
        "pictures": 0,
        "types": "",
        "temporal_references": [],
        "forward_f_codes": [],
        "backward_f_codes": [],
        "slices_per_picture": 0,
        "user_data": 0,
        "extensions": 0,
        "end_codes": 0,
        "gop_closed_flags": [],
        "gop_broken_link_flags": [],
        "slice_quantizer_scales": [],
    }
    first_seq = None
    first_gop = None
    picture_index = -1
    for off, code in start_codes(data):
        body = off + 4
        if code == SEQUENCE_HEADER:
            facts["sequence_headers"] += 1
            if first_seq is None:
                b = Bits(data, body)
                seq = {}
                seq["width"] = b.read(12)
                seq["height"] = b.read(12)
                seq["pel_ratio_code"] = b.read(4)
                seq["picture_rate_code"] = b.read(4)
                seq["bit_rate_code"] = b.read(18)
                seq["marker"] = b.read(1)
                seq["vbv_buffer_size"] = b.read(10)
                seq["constrained_parameters_flag"] = b.read(1)
                seq["load_intra_matrix"] = b.read(1)
                if seq["load_intra_matrix"]:
                    seq["intra_matrix_zigzag"] = [b.read(8) for _ in range(64)]
                seq["load_non_intra_matrix"] = b.read(1)
                if seq["load_non_intra_matrix"]:
                    seq["non_intra_matrix_zigzag"] = [b.read(8) for _ in range(64)]
                first_seq = seq
        elif code == GROUP_START:
            facts["gops"] += 1
            b = Bits(data, body)
            b.read(25)
            facts["gop_closed_flags"].append(b.read(1))
            facts["gop_broken_link_flags"].append(b.read(1))
            if first_gop is None:
                b = Bits(data, body)
                gop = {}
                gop["drop_frame"] = b.read(1)
                gop["hours"] = b.read(5)
                gop["minutes"] = b.read(6)
                b.read(1)  # marker
                gop["seconds"] = b.read(6)
                gop["pictures"] = b.read(6)
                gop["closed_gop"] = b.read(1)
                gop["broken_link"] = b.read(1)
                first_gop = gop
        elif code == PICTURE_START:
            facts["pictures"] += 1
            picture_index += 1
            b = Bits(data, body)
            tref = b.read(10)
            ptype = b.read(3)
            b.read(16)  # vbv_delay
            facts["types"] += TYPE_LETTERS.get(ptype, "?")
            facts["temporal_references"].append(tref)
            if ptype in (2, 3):
                b.read(1)  # full_pel_forward_vector
                facts["forward_f_codes"].append(b.read(3))
            if ptype == 3:
                b.read(1)  # full_pel_backward_vector
                facts["backward_f_codes"].append(b.read(3))
        elif 0x01 <= code <= 0xAF:
            if body < len(data):
                q = data[body] >> 3
                if q not in facts["slice_quantizer_scales"]:
                    facts["slice_quantizer_scales"].append(q)
            if picture_index == 0:
                facts["slices_per_picture"] += 1
        elif code == USER_DATA:
            facts["user_data"] += 1
        elif code == EXTENSION:
            facts["extensions"] += 1
        elif code == SEQUENCE_END:
            facts["end_codes"] += 1
    if first_seq is None:
        raise SystemExit("no sequence header")
    if first_gop is None:
        raise SystemExit("no group of pictures header")
    facts["sequence"] = first_seq
    facts["first_gop"] = first_gop
    facts["ends_with_end_code"] = int(data[-4:] == b"\x00\x00\x01\xb7")
    return facts


def decodable_types(f):
    """Picture types a decoder can output, in decode order.

    When the stream starts with an open GOP (closed_gop 0), the B pictures
    that follow its first I picture in decode order, up to the next I or P,
    predict from a picture that is not in the file; decoders drop them.
    Every other picture is expected to be decoded.
    """
    types = f["types"]
    if f["first_gop"]["closed_gop"] or not types.startswith("I"):
        return types
    i = 1
    while i < len(types) and types[i] == "B":
        i += 1
    return types[0] + types[i:]


def drop_first_gop(src, dst):
    """Write src without its first GOP: first sequence header, then the rest
    of the stream from the second group_start_code on."""
    with open(src, "rb") as fh:
        data = fh.read()
    gops = [off for off, code in start_codes(data) if code == GROUP_START]
    if len(gops) < 2:
        raise SystemExit(f"{src}: fewer than two GOPs")
    with open(dst, "wb") as fh:
        fh.write(data[:gops[0]] + data[gops[1]:])


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def ffprobe_facts(path):
    out = run([
        "ffprobe", "-v", "error", "-threads", "1",
        "-select_streams", "v:0",
        "-show_streams", "-show_frames",
        "-show_entries",
        "stream=width,height,r_frame_rate:frame=pict_type,coded_picture_number",
        "-of", "json", path,
    ])
    j = json.loads(out)
    stream = j["streams"][0]
    frames = j.get("frames", [])
    # ffprobe lists frames in display (output) order; coded_picture_number is
    # the decode-order index of each one, so sorting by it gives decode order.
    numbered = sorted(frames, key=lambda f: int(f["coded_picture_number"]))
    numbers = [int(f["coded_picture_number"]) for f in numbered]
    if numbers != list(range(len(numbers))):
        raise SystemExit(f"{path}: ffprobe coded_picture_number not 0..n-1: {numbers}")
    types = "".join(f["pict_type"] for f in numbered)
    return stream, types


def mediainfo_format(path):
    out = run(["mediainfo", "--Inform=Video;%Format% %Format_Version%", path])
    return out.strip()


def manifest_row(path, encoder, qscale, name):
    with open(path, "rb") as fh:
        data = fh.read()
    f = parse(data)
    seq = f["sequence"]
    stream, ff_types = ffprobe_facts(path)
    problems = []
    expected = decodable_types(f)
    if expected != ff_types:
        problems.append(f"types: bytes {f['types']} (decodable {expected}) vs ffprobe {ff_types}")
    if int(qscale) != 0 and sorted(f["slice_quantizer_scales"]) != [int(qscale)]:
        problems.append(
            f"qscale {qscale} but slice headers carry {sorted(f['slice_quantizer_scales'])}")
    if int(stream["width"]) != seq["width"] or int(stream["height"]) != seq["height"]:
        problems.append(
            f"size: bytes {seq['width']}x{seq['height']} vs ffprobe "
            f"{stream['width']}x{stream['height']}")
    if PICTURE_RATES.get(seq["picture_rate_code"]) != stream["r_frame_rate"]:
        problems.append(
            f"picture_rate_code {seq['picture_rate_code']} vs ffprobe {stream['r_frame_rate']}")
    mi = mediainfo_format(path)
    if not mi.startswith("MPEG Video"):
        problems.append(f"mediainfo says {mi!r}")
    if problems:
        for p in problems:
            print(f"{name}: MISMATCH {p}", file=sys.stderr)
        raise SystemExit(1)
    row = {
        "file": name,
        "encoder": encoder,
        "width": seq["width"],
        "height": seq["height"],
        "frame_rate": stream["r_frame_rate"],
        "picture_rate_code": seq["picture_rate_code"],
        "file_size": len(data),
        "ends_with_end_code": f["ends_with_end_code"],
        "pictures": f["pictures"],
        "types_decode_order": f["types"],
        "ffprobe_types": ff_types,
        "mediainfo_format": mi,
        "closed_gop": f["first_gop"]["closed_gop"],
        "load_intra_matrix": seq["load_intra_matrix"],
        "load_non_intra_matrix": seq["load_non_intra_matrix"],
        "qscale": qscale,
        "slices_per_picture": f["slices_per_picture"],
    }
    return "\t".join(str(row[c]) for c in COLUMNS)


def main(argv):
    if len(argv) == 2 and argv[1] == "--header":
        print("\t".join(COLUMNS))
        return 0
    if len(argv) == 3 and argv[1] == "--json":
        with open(argv[2], "rb") as fh:
            print(json.dumps(parse(fh.read()), indent=1))
        return 0
    if len(argv) == 4 and argv[1] == "--drop-first-gop":
        drop_first_gop(argv[2], argv[3])
        return 0
    if len(argv) in (4, 6):
        path, encoder, qscale = argv[1], argv[2], argv[3]
        name = path
        if len(argv) == 6:
            if argv[4] != "--name":
                raise SystemExit(__doc__)
            name = argv[5]
        print(manifest_row(path, encoder, qscale, name))
        return 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
