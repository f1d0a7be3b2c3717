#!/usr/bin/env bash
# The seeds in fuzz/seeds/ are what make_seeds (fuzz/make_seeds.cpp, over the tests' stream
# builder) writes, file for file and byte for byte; after a change to either, `make seeds`
# rewrites them.
#   check_seeds.sh MAKE_SEEDS SOURCE_DIR
set -euo pipefail
program=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$program" "$scratch" "$source/tests/data/m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v"
if ! diff -r "$scratch" "$source/fuzz/seeds"; then
  echo "fuzz/seeds/ is not what make_seeds writes: run make seeds" >&2
  exit 1
fi
