#!/usr/bin/env python3
"""Facts about the test corpus from ffprobe and MediaInfo (peers, not m1vinspect), for the
end-to-end tests of m1vinspect in tests/inspect/.

Writes three tab-separated tables (one header line) into tests/data/:

  ffprobe_packets.tsv  file packet pos size
      every packet of `ffprobe -show_packets` on the raw stream, in stream order (its parser
      cuts one packet per picture).
  ffprobe_frames.tsv   file frame pict_type pkt_pos pkt_size
      every frame of `ffprobe -show_frames`, in the order ffprobe outputs them (display
      order), with the packet each came from.
  mediainfo.tsv        file width height frame_rate_num frame_rate_den frame_count
                       display_aspect_ratio pixel_aspect_ratio buffer_size matrix
                       time_code_first_frame closed_gop duration overall_bit_rate bvop
      MediaInfo's video track (--Output=JSON) as it prints the values: the aspect
      ratios with 3 decimals, duration in seconds with 3, BufferSize in bytes, the matrix
      "Default" or "Custom", closed_gop from Delay_Settings of the first GOP.

Run from the repository root after tools/make_test_streams.sh:  tools/inspect_peer_facts.py
"""
import glob
import json
import os
import subprocess
import sys

DATA = "tests/data"


def streams():
    return sorted(glob.glob(os.path.join(DATA, "*.m1v"))) + ["samples/sample.m1v"]


def ffprobe(path, section, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_" + section, "-show_entries",
                          section[:-1] + "=" + entries, "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)[section]


def mediainfo(path):
    out = subprocess.run(["mediainfo", "--Output=JSON", path], check=True, capture_output=True, text=True).stdout
    tracks = json.loads(out)["media"]["track"]
    video = next(t for t in tracks if t["@type"] == "Video")
    general = next(t for t in tracks if t["@type"] == "General")
    delay = video.get("Delay_Settings", "")
    closed = "1" if "closed_gop=1" in delay else "0" if "closed_gop=0" in delay else ""
    return [video["Width"], video["Height"], video["FrameRate_Num"], video["FrameRate_Den"], video["FrameCount"],
            video["DisplayAspectRatio"], video["PixelAspectRatio"], video.get("BufferSize", ""),
            video.get("Format_Settings_Matrix", ""), video.get("TimeCode_FirstFrame", ""), closed,
            video["Duration"], general["OverallBitRate"], video.get("Format_Settings_BVOP", "")]


def main():
    if os.path.basename(os.getcwd()) == "tools":
        os.chdir("..")
    packets = ["file\tpacket\tpos\tsize"]
    frames = ["file\tframe\tpict_type\tpkt_pos\tpkt_size"]
    info = ["file\twidth\theight\tframe_rate_num\tframe_rate_den\tframe_count\tdisplay_aspect_ratio\t"
            "pixel_aspect_ratio\tbuffer_size\tmatrix\ttime_code_first_frame\tclosed_gop\tduration\t"
            "overall_bit_rate\tbvop"]
    for path in streams():
        for i, p in enumerate(ffprobe(path, "packets", "pos,size")):
            packets.append(f"{path}\t{i}\t{p['pos']}\t{p['size']}")
        for i, f in enumerate(ffprobe(path, "frames", "pict_type,pkt_pos,pkt_size")):
            frames.append(f"{path}\t{i}\t{f['pict_type']}\t{f['pkt_pos']}\t{f['pkt_size']}")
        info.append("\t".join([path] + mediainfo(path)))
    for name, rows in (("ffprobe_packets.tsv", packets), ("ffprobe_frames.tsv", frames), ("mediainfo.tsv", info)):
        with open(os.path.join(DATA, name), "w") as f:
            f.write("\n".join(rows) + "\n")
    print(f"{len(streams())} streams: {len(packets) - 1} packets, {len(frames) - 1} frames", file=sys.stderr)


if __name__ == "__main__":
    main()
