#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small client against the installed
# header and library through pkg-config, outside the source tree.
#   test_install.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cp "$source/tests/install/client.cpp" "$scratch/"
pcdir=$(dirname "$(find "$scratch/prefix" -name m1v.pc | head -n 1)")
# The file names the prefix it was configured for; point it at the scratch one.
sed -i "s|^prefix=.*|prefix=$scratch/prefix|" "$pcdir/m1v.pc"
export PKG_CONFIG_PATH=$pcdir
cd "$scratch"
"$cxx" -std=c++20 -o client client.cpp $(pkg-config --cflags --libs m1v)
out=$(./client "$source/samples/sample.m1v")
echo "$out"
version=$(pkg-config --modversion m1v)
[ "$out" = "60 pictures, sequence end, library $version" ]
out=$(./client "$source/tests/data/containers/ffmpeg_vob.mpg")
echo "$out"
[ "$out" = "25 pictures, sequence end, library $version" ]
for program in m1vanalyze m1vframes; do [ -x "$scratch/prefix/bin/$program" ]; done
for header in types.h standard.h decoder.h demux.h; do [ -f "$scratch/prefix/include/m1v/$header" ]; done
for page in m1vanalyze m1vframes; do [ -f "$scratch/prefix/share/man/man1/$page.1" ]; done
