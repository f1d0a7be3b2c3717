#!/bin/bash
# Which outputs a change alters and which it keeps byte for byte: every program in every form,
# on one thread and on several, over the test streams, the fuzzing seeds and a fixed set of cut
# and mutated copies of them, wall-clock figures masked.
#
#   tools/snapshot.sh make OUTDIR BUILDDIR   snapshot the programs built in BUILDDIR
#   tools/snapshot.sh diff A B               the differences between two snapshots (status 1 if any)
#   tools/snapshot.sh threads SNAPSHOT       each run on several threads against one thread
#   tools/snapshot.sh compare BASE [BUILDDIR]
#        builds the commit BASE (Release, no tests) and snapshots it, both kept in
#        $SNAPSHOT_CACHE/COMMIT for the next time; snapshots BUILDDIR (default: build, brought
#        up to date) on the same inputs, and diffs the two
#
# Settings (environment): SNAPSHOT_JOBS (runs at once; default: every core), SNAPSHOT_THREADS
# (default 1,4,7), SNAPSHOT_CPUS (e.g. scalar,sse2,avx2: every run at each M1V_CPU too),
# SNAPSHOT_EXTRA (a folder of more inputs), SNAPSHOT_COPIES (default 1000), SNAPSHOT_ONLY (a
# regular expression over the form names), SNAPSHOT_SHOW (differences shown in full, default 12),
# SNAPSHOT_CACHE (default /tmp/m1v-snapshot-builds).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
python=/usr/bin/python3
cache="${SNAPSHOT_CACHE:-/tmp/m1v-snapshot-builds}"
jobs="${SNAPSHOT_JOBS:-$(nproc)}"
build_jobs="${JOBS:-6}"  # the machine is shared: builds take a few cores

usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2
  exit 64
}

# The three programs of BUILDDIR up to date (a configured build is built; an empty one configured).
build_current() {
  local build="$1"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DM1V_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j "$build_jobs" --target m1vanalyze m1vinspect m1vframes >/dev/null ||
    cmake --build "$build" -j "$build_jobs" >/dev/null
}

# BASE built once per commit in a temporary worktree; prints the build folder.
build_base() {
  local commit="$1" dir="$cache/$1"
  mkdir -p "$cache"
  (
    flock 9
    if [[ ! -f "$dir/built" ]]; then
      rm -rf "$dir"
      git -C "$root" worktree prune
      git -C "$root" worktree add --detach --quiet "$dir/src" "$commit"
      echo "snapshot: building $commit in $dir" >&2
      if ! { cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DM1V_TESTS=OFF >/dev/null &&
        cmake --build "$dir/build" -j "$build_jobs" >"$dir/build.log" 2>&1; }; then
        echo "snapshot: $commit does not build (see $dir/build.log)" >&2
        exit 1
      fi
      # Only the programs are needed: the source goes, and the worktree with it.
      git -C "$root" worktree remove --force "$dir/src"
      touch "$dir/built"
    fi
  ) 9>"$cache/$commit.lock"
  echo "$dir/build"
}

command="${1:-}"
[[ $# -ge 1 ]] && shift
case "$command" in
  make)
    [[ $# -eq 2 ]] || usage
    exec "$python" "$here/snapshot.py" make "$1" "$2" --jobs "$jobs"
    ;;
  diff)
    [[ $# -eq 2 ]] || usage
    exec "$python" "$here/snapshot.py" diff "$1" "$2"
    ;;
  threads)
    [[ $# -eq 1 ]] || usage
    exec "$python" "$here/snapshot.py" threads "$1"
    ;;
  compare)
    [[ $# -ge 1 && $# -le 2 ]] || usage
    commit="$(git -C "$root" rev-parse --verify "$1^{commit}")"
    current="$(cd "$root" && realpath -m "${2:-build}")"
    build_current "$current"
    base="$(build_base "$commit")"
    # The base's snapshot is kept beside its build, by what it was made of (this tool, its
    # settings, the inputs of this tree), for the next comparison with the same base.
    base_snapshot="$("$python" "$here/snapshot.py" make "$cache/$commit/snapshots" "$base" --jobs "$jobs" --cache)"
    out="$(mktemp -d /tmp/m1v-snapshot.XXXXXX)"
    "$python" "$here/snapshot.py" make "$out/current" "$current" --jobs "$jobs"
    status=0
    "$python" "$here/snapshot.py" diff "$base_snapshot" "$out/current" \
      --list "$out/differences.tsv" || status=$?
    if [[ $status -eq 0 ]]; then
      rm -rf "$out"
    else
      echo "snapshot: the differing runs are listed in $out/differences.tsv; the snapshots are" \
        "$base_snapshot and $out/current (rm -rf $out when done)" >&2
    fi
    exit "$status"
    ;;
  *) usage ;;
esac
