#!/usr/bin/env bash
# Regenerates the multiplexed test files in tests/data/containers/ and the facts the
# demultiplexer tests compare with; the tests read the committed files and never run this.
#
# Needs: ffmpeg and ffprobe, mpeg2enc and mplex (mjpegtools), python3.
# One mpeg2enc video stream and one ffmpeg mp2 audio stream are multiplexed by ffmpeg
# (-f mpeg, vob, dvd) and by mplex (-f 0 generic MPEG-1); the Video CD muxers (ffmpeg
# -f vcd, mplex -f 1) pad to a constant 1.4 Mbit/s, so they get a shorter pair of
# streams to stay small.  For every container the script writes, with ffprobe:
#   NAME.pts      the video pictures in display order: pts (90 kHz) or N/A, type
#   NAME.streams  the streams: codec type and stream id (hex)
# and checks that ffmpeg's own extraction of the video equals the .m1v that was muxed,
# up to the extraction's length (it drops the sequence_end_code).
# It also writes fuzz/demux-seeds/vcd_cdxa.dat: the first sectors of the mplex Video CD
# file wrapped as a RIFF/CDXA file of raw 2352-byte sectors, and the repeated seeds beside it.
#
# Usage: tools/make_container_streams.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/tests/data/containers"
SEEDS="$ROOT/fuzz/demux-seeds"
MAX_BYTES=$((100 * 1024))

for tool in ffmpeg ffprobe mpeg2enc mplex python3; do
    command -v "$tool" >/dev/null || { echo "make_container_streams: $tool not found" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT" "$SEEDS"
rm -f "$OUT"/*.mpg "$OUT"/*.m1v "$OUT"/*.mp2 "$OUT"/*.pts "$OUT"/*.streams  # README.md stays

FF=(ffmpeg -hide_banner -nostdin -v error -threads 1)

# video NAME FRAMES: 176x144 at 25 pictures/s, GOPs of 6 to 12 with two B pictures.
video() {
    "${FF[@]}" -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v "$2" -pix_fmt yuv420p \
        -f yuv4mpegpipe - | mpeg2enc -v 0 -f 0 -b 150 -g 6 -G 12 -R 2 -o "$OUT/$1.m1v"
}
# audio FILE SECONDS: a 440 Hz tone, MPEG-1 Layer II at 64 kbit/s.
audio() {
    "${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$2" \
        -c:a mp2 -b:a 64k -y "$1"
}

# facts CONTAINER VIDEO: the ffprobe facts and the extraction check.
facts() {
    local file=$1 m1v=$2 base=${1%.*}
    ffprobe -v error -select_streams v:0 -show_entries frame=pts,pict_type -of csv=p=0 "$file" \
        | sed '/^$/d' >"$base.pts"
    ffprobe -v error -show_entries stream=id,codec_type -of csv=p=0 "$file" >"$base.streams"
    # (-v fatal: the raw copy warns of the B pictures' decreasing timestamps)
    "${FF[@]}" -v fatal -i "$file" -map 0:v:0 -c copy -f mpeg1video -y "$TMP/extracted.m1v"
    local n
    n=$(stat -c %s "$TMP/extracted.m1v")
    if ! cmp -s -n "$n" "$TMP/extracted.m1v" "$m1v" || ((n + 4 < $(stat -c %s "$m1v"))); then
        echo "make_container_streams: ffmpeg's extraction of $file differs from $m1v" >&2
        exit 1
    fi
    local size
    size=$(stat -c %s "$file")
    ((size < MAX_BYTES)) || { echo "make_container_streams: $file has $size bytes" >&2; exit 1; }
    printf '  %-40s %7d bytes, %s pictures\n' "${file#"$ROOT"/}" "$size" "$(wc -l <"$base.pts")"
}

video video_25 25
audio "$TMP/audio_25.mp2" 1.0
video video_8 8
audio "$TMP/audio_8.mp2" 0.32
cp "$TMP/audio_25.mp2" "$TMP/audio_8.mp2" "$OUT/"

for format in mpeg vob dvd; do
    "${FF[@]}" -v fatal -i "$OUT/video_25.m1v" -i "$TMP/audio_25.mp2" -map 0:v -map 1:a -c copy -f "$format" \
        -y "$OUT/ffmpeg_$format.mpg"
    facts "$OUT/ffmpeg_$format.mpg" "$OUT/video_25.m1v"
done
mplex -v 0 -f 0 -o "$OUT/mplex_generic.mpg" "$OUT/video_25.m1v" "$TMP/audio_25.mp2"
facts "$OUT/mplex_generic.mpg" "$OUT/video_25.m1v"

# ffmpeg warns of buffer underflows at the Video CD rate; the file is still well formed.
# A short preload keeps the run of padding sectors before the first picture short.
"${FF[@]}" -v fatal -i "$OUT/video_8.m1v" -i "$TMP/audio_8.mp2" -map 0:v -map 1:a -c copy -f vcd \
    -muxpreload 0.1 \
    -y "$OUT/ffmpeg_vcd.mpg"
facts "$OUT/ffmpeg_vcd.mpg" "$OUT/video_8.m1v"
mplex -v 0 -f 1 -o "$OUT/mplex_vcd.mpg" "$OUT/video_8.m1v" "$TMP/audio_8.mp2"
facts "$OUT/mplex_vcd.mpg" "$OUT/video_8.m1v"

# A RIFF/CDXA seed: "RIFF" size "CDXA", a "fmt " chunk of 16 bytes, "data" size, then
# sectors of sync, header (minute, second, frame in BCD, mode 2), subheader, 2324 bytes
# of form 2 payload and a 4-byte spare field.
python3 - "$OUT/mplex_vcd.mpg" "$SEEDS/vcd_cdxa.dat" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()[: 2324 * 12]
sectors = []
for i in range(0, len(data), 2324):
    payload = data[i:i + 2324].ljust(2324, b'\0')
    lba = i // 2324 + 150
    bcd = lambda v: (v // 10) * 16 + v % 10
    header = bytes([bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), 2])
    sub = bytes([1, 1, 0x64, 0x0f]) * 2
    sectors.append(b'\0' + b'\xff' * 10 + b'\0' + header + sub + payload + b'\0' * 4)
body = b''.join(sectors)
fmt = b'fmt ' + struct.pack('<I', 16) + bytes(16)
riff = b'CDXA' + fmt + b'data' + struct.pack('<I', len(body)) + body
open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', len(riff)) + riff)
EOF
# Seeds whose bytes stand for themselves repeated past the first fill of the buffers ("RPT!",
# see fuzz/demux_fuzzer.cpp): a whole pack of each system layer, and the RIFF header with four
# sectors.
python3 - "$OUT" "$SEEDS" <<'EOF'
import sys
out, seeds = sys.argv[1], sys.argv[2]
def seed(name, data):
    open(f'{seeds}/{name}', 'wb').write(data + b'RPT!')
seed('system_pack_repeated.bin', open(f'{out}/mplex_generic.mpg', 'rb').read()[:2048])
seed('program_packs_repeated.bin', open(f'{out}/ffmpeg_vob.mpg', 'rb').read()[:4096])
seed('cdxa_sectors_repeated.bin', open(f'{seeds}/vcd_cdxa.dat', 'rb').read()[:44 + 2352 * 4])
EOF
echo "total: $(du -cb "$OUT" | tail -n 1 | cut -f1) bytes in ${OUT#"$ROOT"/}"
