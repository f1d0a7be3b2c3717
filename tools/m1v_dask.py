#!/usr/bin/python3
"""Analyzes a list of files on a Dask cluster and writes one catalogue.

    m1v_dask.py --scheduler ADDRESS --output CATALOGUE [options] LIST

LIST names one file per line (--null: each name ended by a NUL byte; "-" is standard input).
Each task runs `m1vinspect --batch` on a chunk of files on whichever worker Dask picks, and
returns the chunk's NDJSON records; this script writes them to CATALOGUE as the results
arrive, each record as one line in one write, keyed by path: when Dask runs a task again
(a worker lost after it finished but before its result was fetched), the records already
written are not written twice. The records are m1vinspect's own, byte for byte.

The batch command must exist at the same path on every worker (--program, default
"m1vinspect --batch" from PATH; it is split like a shell would, so "/opt/m1v/bin/m1vinspect
--batch --check" works). The files must be readable by the workers at the paths the list gives.

Exit status: 0 every file clean, 1 some had errors, 2 some could not be analyzed, 3 (--check)
some break a rule of the standard (as the batch's), 4 some files got no record (a task failed;
the message says which), 64 usage error, 74 the catalogue cannot be written.

Runs with Debian's /usr/bin/python3 and python3-distributed.
"""
import argparse
import json
import os
import shlex
import sys
import time


def analyze_chunk(program, paths, trace, chunk):
    """Runs on a worker: the batch command over paths; returns (worker name, record lines)."""
    import subprocess

    from distributed import get_worker

    try:
        worker = get_worker().name
    except ValueError:
        worker = "local"
    if trace:
        with open(trace, "ab") as f:
            f.write(f"started\t{chunk}\t{worker}\n".encode())
    command = program + ["--jobs", "1", "--quiet", "--files0-from", "-"]
    done = subprocess.run(command, input=b"".join(p + b"\0" for p in paths), capture_output=True)
    if done.returncode not in (0, 1, 2, 3):
        raise RuntimeError(f"{shlex.join(command)} ended with status {done.returncode}: "
                           f"{done.stderr.decode(errors='replace').strip()}")
    lines = [line + b"\n" for line in done.stdout.split(b"\n") if line]
    return worker, lines


def worst_status(statuses):
    """The batch's exit status for these record statuses."""
    statuses = set(statuses)
    for status, code in (("unusable", 2), ("damaged", 1), ("nonconforming", 3)):
        if status in statuses:
            return code
    return 0


def read_list(name, separator):
    data = sys.stdin.buffer.read() if name == "-" else open(name, "rb").read()
    return [p for p in data.split(separator) if p]


def chunks(paths, files, limit_bytes):
    chunk, size = [], 0
    for path in paths:
        try:
            length = os.stat(path).st_size
        except OSError:
            length = 0  # not visible here; the worker will say what it is
        if chunk and (len(chunk) >= files or size + length > limit_bytes):
            yield chunk
            chunk, size = [], 0
        chunk.append(path)
        size += length
    if chunk:
        yield chunk


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("list", help="the file list (- for standard input)")
    parser.add_argument("--scheduler", required=True, help="the scheduler's address, e.g. tcp://host:8786")
    parser.add_argument("--output", required=True, help="the catalogue (NDJSON) to write")
    parser.add_argument("--program", default="m1vinspect --batch", help="the batch command run by each task")
    parser.add_argument("--null", action="store_true", help="names in LIST end with a NUL byte")
    parser.add_argument("--chunk", type=int, default=8, help="at most this many files per task (default 8)")
    parser.add_argument("--chunk-megabytes", type=float, default=512,
                        help="and at most this many megabytes, where the client can see the sizes (default 512)")
    parser.add_argument("--trace", help="each task appends 'started CHUNK WORKER' to this file, this script "
                        "'done CHUNK WORKER' for each result (needs a file system all workers share)")
    args = parser.parse_args()
    if args.chunk < 1 or args.chunk_megabytes <= 0:
        parser.error("--chunk and --chunk-megabytes take numbers above 0")

    from distributed import Client, as_completed

    paths = read_list(args.list, b"\0" if args.null else b"\n")
    program = shlex.split(args.program)
    work = list(chunks(paths, args.chunk, args.chunk_megabytes * 1e6))
    try:
        out = os.open(args.output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o644)
    except OSError as error:
        print(f"m1v_dask: {args.output}: {error.strerror}", file=sys.stderr)
        return 74
    trace = os.path.abspath(args.trace) if args.trace else None
    written = {}  # path bytes -> status
    duplicates = 0
    failed = []
    started = time.monotonic()
    with Client(args.scheduler) as client:
        futures = {
            client.submit(analyze_chunk, program, chunk, trace, index, key=f"m1v-chunk-{index}", pure=False): index
            for index, chunk in enumerate(work)
        }
        for future in as_completed(futures):
            index = futures[future]
            try:
                worker, lines = future.result()
            except Exception as error:  # the task failed on every worker Dask tried
                failed.append(index)
                print(f"m1v_dask: chunk {index} failed: {error}", file=sys.stderr)
                continue
            for line in lines:
                record = json.loads(line)
                path = os.fsencode(record["path"])
                if path in written:
                    duplicates += 1
                    continue
                try:
                    os.write(out, line)
                except OSError as error:
                    print(f"m1v_dask: {args.output}: {error.strerror}", file=sys.stderr)
                    return 74
                written[path] = record["status"]
            if trace:
                with open(trace, "ab") as f:
                    f.write(f"done\t{index}\t{worker}\n".encode())
    os.close(out)
    # A folder in the list is walked by the batch: its files' records stand for it.
    missing = [p for p in paths if p not in written and not any(w.startswith(p.rstrip(b"/") + b"/") for w in written)]
    print(f"m1v_dask: {len(paths)} files in {len(work)} tasks, {len(written)} records written, "
          f"{duplicates} repeated records dropped, {len(missing)} files without a record, "
          f"{time.monotonic() - started:.1f} s", file=sys.stderr)
    for path in missing[:20]:
        print(f"m1v_dask: no record for {os.fsdecode(path)}", file=sys.stderr)
    if missing or failed:
        return 4
    return worst_status(written.values())


if __name__ == "__main__":
    sys.exit(main())
