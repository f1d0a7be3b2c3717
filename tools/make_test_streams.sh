#!/usr/bin/env bash
# Regenerates the MPEG-1 video test corpus in tests/data/, its manifest
# tests/data/manifest.tsv, and the bundled sample samples/sample.m1v.
#
# Needs: ffmpeg and ffprobe, mpeg2enc (mjpegtools), mediainfo, python3.
# Two independent encoders are used: ffmpeg's mpeg1video encoder (raw
# elementary stream; it ends without a sequence_end_code) and mpeg2enc in
# MPEG-1 mode (-f 0; it ends with a sequence_end_code).  Every stream is
# checked by tools/stream_facts.py: the picture types it reads from the bytes
# must agree with what ffprobe decodes, or the script fails.
#
# Usage: tools/make_test_streams.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DATA="$ROOT/tests/data"
SAMPLES="$ROOT/samples"
MANIFEST="$DATA/manifest.tsv"
MAX_DATA_BYTES=$((3 * 1024 * 1024))

if [[ -x /usr/bin/python3 ]]; then PY=/usr/bin/python3; else PY=python3; fi
FACTS=("$PY" "$ROOT/tools/stream_facts.py")

for tool in ffmpeg ffprobe mpeg2enc mediainfo; do
    command -v "$tool" >/dev/null || { echo "make_test_streams: $tool not found" >&2; exit 1; }
done

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

mkdir -p "$DATA" "$SAMPLES"
rm -f "$DATA"/*.m1v
ROWS="$TMP/rows.tsv"
: >"$ROWS"

# record PATH ENCODER QSCALE: append the manifest row of a finished stream.
record() {
    local path=$1 encoder=$2 qscale=$3
    local rel=${path#"$ROOT"/}
    "${FACTS[@]}" "$path" "$encoder" "$qscale" --name "$rel" >>"$ROWS"
    printf '  %-60s %8d bytes\n' "$rel" "$(stat -c %s "$path")"
}

FF=(ffmpeg -hide_banner -nostdin -v error -threads 1)

# ff NAME QSCALE LAVFI FRAMES [ffmpeg output options...]
#   QSCALE > 0: fixed quantiser (-qscale:v); 0: the options set the rate
#   control (-b:v ...).  -flags +bitexact is the default; a caller that
#   passes -flags must repeat +bitexact itself.
ff() {
    local name=$1 qscale=$2 lavfi=$3 frames=$4
    shift 4
    local out="$DATA/$name.m1v"
    local q=()
    if [[ $qscale != 0 ]]; then q=(-qscale:v "$qscale"); fi
    "${FF[@]}" -f lavfi -i "$lavfi" -frames:v "$frames" \
        -c:v mpeg1video -threads 1 -flags +bitexact "${q[@]}" "$@" \
        -fflags +bitexact -f mpeg1video -y "$out"
    record "$out" ffmpeg "$qscale"
}

# m2e OUT LAVFI FRAMES [mpeg2enc options...]
#   mpeg2enc -q is a variable-bit-rate quality floor, not a fixed
#   quantiser_scale, so these rows carry qscale 0.
m2e_to() {
    local out=$1 lavfi=$2 frames=$3
    shift 3
    "${FF[@]}" -f lavfi -i "$lavfi" -frames:v "$frames" -pix_fmt yuv420p \
        -f yuv4mpegpipe - |
        mpeg2enc -v 0 -f 0 -M 0 "$@" -o "$out"
}
m2e() {
    local name=$1
    shift
    m2e_to "$DATA/$name.m1v" "$@"
    record "$DATA/$name.m1v" mpeg2enc 0
}

# Loaded quantiser matrices for ffmpeg (64 values, row by row).
intra_matrix() {
    local r c v=()
    for ((r = 0; r < 8; r++)); do for ((c = 0; c < 8; c++)); do
        if ((r == 0 && c == 0)); then v+=(8); else v+=($((10 + 3 * r + 2 * c))); fi
    done; done
    local IFS=,; echo "${v[*]}"
}
inter_matrix() {
    local r c v=()
    for ((r = 0; r < 8; r++)); do for ((c = 0; c < 8; c++)); do
        v+=($((14 + r + 2 * c)))
    done; done
    local IFS=,; echo "${v[*]}"
}
IM=$(intra_matrix)
NM=$(inter_matrix)

# Fast horizontal pan: a 352-wide window slides 24 pixels a picture across a
# wider testsrc2, so motion vectors need a large f_code.
pan() { # pan W H RATE
    echo "testsrc2=size=1024x$2:rate=$3,crop=$1:$2:x='mod(n*24,600)':y=0"
}

start=$SECONDS
echo "ffmpeg streams:"
ff ff_testsrc2_352x240_g12_bf2_q4 4 testsrc2=size=352x240:rate=30000/1001 24 -g 12 -bf 2
ff ff_testsrc2_176x144_g1_intra_q8 8 testsrc2=size=176x144:rate=25 12 -g 1 -bf 0
ff ff_mandel_176x144_g15_bf0_q8 8 mandelbrot=size=176x144:rate=24 30 -g 15 -bf 0
ff ff_smptebars_352x288_g6_bf1_q31 31 smptebars=size=352x288:rate=25 18 -g 6 -bf 1
ff ff_testsrc_352x288_g12_bf3_q2 2 testsrc=size=352x288:rate=25 10 -g 12 -bf 3
ff ff_testsrc2_720x576_g8_bf2_q8 8 testsrc2=size=720x576:rate=25 10 -g 8 -bf 2
ff ff_testsrc2_100x100_g9_bf2_q6_50fps 6 testsrc2=size=100x100:rate=50 27 -g 9 -bf 2
ff ff_rgbtestsrc_300x200_g12_bf1_b400k_60fps 0 rgbtestsrc=size=300x200:rate=60 24 -g 12 -bf 1 -b:v 400k
ff ff_life_64x48_g12_bf2_q4_5994fps 4 life=size=64x48:rate=60000/1001:mold=10:seed=1 36 -g 12 -bf 2
ff ff_cellauto_360x240_g8_bf2_b300k_30fps_dar16x9 0 cellauto=size=360x240:rate=30:seed=1:rule=110,setdar=16/9 8 -g 8 -bf 2 -b:v 300k
ff ff_testsrc2_176x144_g12_bf2_q4_matrices 4 testsrc2=size=176x144:rate=25 24 -g 12 -bf 2 -intra_matrix "$IM" -inter_matrix "$NM"
ff ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix 6 testsrc2=size=352x240:rate=30000/1001 18 -g 12 -bf 2 -slices 4 -inter_matrix "$NM"
ff ff_testsrc2_176x144_g12_bf3_b300k_rd_trellis_cgop 0 testsrc2=size=176x144:rate=25 24 -g 12 -bf 3 -b:v 300k \
    -mbd rd -trellis 1 -mpv_flags +qp_rd+cbp_rd+mv0 -flags +bitexact+cgop -sc_threshold 1000000000
ff ff_pan_352x240_g12_bf2_q8_me512 8 "$(pan 352 240 25)" 15 -g 12 -bf 2 -me_range 512
ff ff_testsrc2_176x144_g12_bf2_b300k_ps800 0 testsrc2=size=176x144:rate=25 18 -g 12 -bf 2 -b:v 300k -ps 800
ff ff_mandel_352x240_g6_bf2_q6_cgop_23976fps 6 mandelbrot=size=352x240:rate=24000/1001 18 -g 6 -bf 2 \
    -flags +bitexact+cgop -sc_threshold 1000000000
# GOP time codes start at 00:09:59;28 in drop-frame form; -scan_offset puts
# a user_data block after every picture header.
ff ff_smptebars_176x144_g6_bf2_q8_dftc_userdata 8 smptebars=size=176x144:rate=30000/1001 18 -g 6 -bf 2 \
    -gop_timecode "00:09:59;28" -drop_frame_timecode 1 -scan_offset 1

echo "mpeg2enc streams:"
m2e m2e_testsrc2_352x240_g12_bf2 testsrc2=size=352x240:rate=30000/1001 24 -F 4 -q 4 -b 1150 -g 12 -G 12 -R 2
m2e m2e_mandel_176x144_g15_bf2_b600 mandelbrot=size=176x144:rate=25 30 -F 3 -b 600 -g 15 -G 15 -R 2
m2e m2e_testsrc2_176x144_g6_bf0_23976fps testsrc2=size=176x144:rate=24000/1001 18 -F 1 -q 6 -b 1150 -g 6 -G 6 -R 0
m2e m2e_smptebars_352x288_g12_bf1_closed smptebars=size=352x288:rate=25 24 -F 3 -q 8 -b 1150 -c -g 12 -G 12 -R 1
m2e m2e_testsrc_300x200_g12_bf2_kvcd_30fps testsrc=size=300x200:rate=30 24 -F 5 -q 8 -b 1150 -K kvcd -g 12 -G 12 -R 2
m2e m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps rgbtestsrc=size=100x100:rate=50 27 -F 6 -q 6 -b 1150 -K hi-res -g 9 -G 9 -R 2
m2e m2e_testsrc2_720x576_g6_bf2_seqhdr testsrc2=size=720x576:rate=25 8 -F 3 -q 12 -b 4000 -V 300 --no-constraints -s -g 6 -G 6 -R 2
m2e m2e_life_64x48_g4_bf2_q31_60fps life=size=64x48:rate=60:mold=10:seed=1 32 -F 8 -q 31 -b 1150 -g 4 -G 4 -R 2
m2e m2e_pan_352x240_g12_bf2_r32_5994fps "$(pan 352 240 60000/1001)" 15 -F 7 -q 8 -b 1150 -r 32 -g 12 -G 12 -R 2
m2e m2e_testsrc2_176x144_g6to12_bf2_bbp testsrc2=size=176x144:rate=25 30 -F 3 -q 6 -b 1150 -g 6 -G 12 -R 2 -P
# Starts with an open GOP: the first GOP of an mpeg2enc stream is removed,
# so the B pictures after the first I picture predict from a picture that is
# not in the file (decoders drop them; ffprobe_types lacks them).
m2e_to "$TMP/open.m1v" testsrc2=size=176x144:rate=25 36 -F 3 -q 6 -b 1150 -g 12 -G 12 -R 2
"${FACTS[@]}" --drop-first-gop "$TMP/open.m1v" "$DATA/m2e_testsrc2_176x144_g12_bf2_starts_open_gop.m1v"
record "$DATA/m2e_testsrc2_176x144_g12_bf2_starts_open_gop.m1v" mpeg2enc 0

echo "sample:"
m2e_to "$SAMPLES/sample.m1v" testsrc2=size=352x240:rate=30000/1001 60 -F 4 -q 6 -b 900 -g 15 -G 15 -R 2
record "$SAMPLES/sample.m1v" mpeg2enc 0

{ "${FACTS[@]}" --header; cat "$ROWS"; } >"$MANIFEST"

streams=("$DATA"/*.m1v)
count=${#streams[@]}
total=$(cat "${streams[@]}" | wc -c)
echo "tests/data: $count streams, $total bytes; manifest $(($(wc -l <"$MANIFEST") - 1)) rows; $((SECONDS - start)) s"
if ((total > MAX_DATA_BYTES)); then
    echo "make_test_streams: tests/data is over $MAX_DATA_BYTES bytes" >&2
    exit 1
fi
