#!/usr/bin/env bash
# Rewrites tests/data/picture_md5.tsv: the MD5 of every picture m1vframes writes for each corpus
# stream, in both reconstructions. The pins prove nothing about correctness; they make any change
# to the reconstructed samples visible. So they are rewritten only after the comparisons with the
# independent decoders (ffmpeg and mpeg2dec) pass on the same build:
#   tools/pin_picture_md5.sh [BUILD]      (default build/, made with `make build` first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
for tool in ffmpeg mpeg2dec; do
  command -v "$tool" >/dev/null || { echo "pin_picture_md5: $tool is needed for the comparisons" >&2; exit 1; }
done
cmake -S . -B "$BUILD" -DM1V_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target e2e_tests m1vframes >/dev/null
"$BUILD/e2e_tests" --gtest_filter='Corpus/ReconstructionTest.*:Streams/StandardReconstruction.*' --gtest_brief=1 ||
  { echo "pin_picture_md5: the comparisons with ffmpeg and mpeg2dec fail; the pins stay as they are" >&2; exit 1; }
out=tests/data/picture_md5.tsv
tmp=$(mktemp)
trap 'rm -f "$tmp" "$tmp.y4m"' EXIT
printf 'stream\treconstruction\tpicture\ttype\tmd5\n' > "$tmp"
for stream in tests/data/*.m1v; do
  for reconstruction in report standard; do
    "$BUILD/m1vframes" --reconstruction "$reconstruction" "$stream" "$tmp.y4m" 2>/dev/null || true
    [ -s "$tmp.y4m" ] || continue
    /usr/bin/python3 - "$tmp.y4m" "$(basename "$stream")" "$reconstruction" >> "$tmp" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
header, _, rest = data.partition(b"\n")
fields = dict((f[:1], f[1:]) for f in header.split(b" ")[1:])
w, h = int(fields[b"W"]), int(fields[b"H"])
size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
n = 0
while rest:
    frame_header, _, rest = rest.partition(b"\n")
    kind = frame_header.split(b"XPICTURE=")[1][:1].decode() if b"XPICTURE=" in frame_header else "?"
    print(f"{sys.argv[2]}\t{sys.argv[3]}\t{n}\t{kind}\t{hashlib.md5(rest[:size]).hexdigest()}")
    rest = rest[size:]
    n += 1
PY
  done
done
mv "$tmp" "$out"
trap - EXIT
rm -f "$tmp.y4m"
echo "pin_picture_md5: $(($(wc -l < "$out") - 1)) pictures pinned in $out"
