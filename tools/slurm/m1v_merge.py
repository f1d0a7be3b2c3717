#!/usr/bin/python3
"""Joins the catalogues of a sharded batch into one.

    m1v_merge.py --output CATALOGUE [--list LIST] SHARD.ndjson...

Each shard's records are copied as they are; a trailing line without its line feed (a task
killed while writing) is left out, and a file with records in two shards gets the first one.
With --list, every file the list names (one per line) must have a record.

Exit status: 0 every file clean, 1 some had errors, 2 some could not be analyzed, 3 (--check)
some break a rule of the standard, 4 files of the list without a record, or lines that are not
records (the message says which), 74 the catalogue cannot be written.
"""
import argparse
import json
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shards", nargs="+")
    parser.add_argument("--output", required=True)
    parser.add_argument("--list", help="the file list the shards were made from")
    args = parser.parse_args()
    seen = {}
    bad = 0
    repeated = 0
    try:
        out = open(args.output, "wb")
    except OSError as error:
        print(f"m1v_merge: {args.output}: {error.strerror}", file=sys.stderr)
        return 74
    with out:
        for shard in args.shards:
            try:
                with open(shard, "rb") as f:
                    data = f.read()
            except OSError as error:
                print(f"m1v_merge: {shard}: {error.strerror}", file=sys.stderr)
                bad += 1
                continue
            for line in data.split(b"\n")[:-1]:
                try:
                    record = json.loads(line)
                    path = os.fsencode(record["path"])
                    status = record["status"]
                except (ValueError, KeyError, TypeError):
                    bad += 1
                    continue
                if path in seen:
                    repeated += 1
                    continue
                seen[path] = status
                out.write(line + b"\n")
    missing = []
    if args.list:
        with open(args.list, "rb") as f:
            listed = [p for p in f.read().split(b"\n") if p]
        missing = [p for p in listed
                   if p not in seen and not any(s.startswith(p.rstrip(b"/") + b"/") for s in seen)]
        for path in missing[:20]:
            print(f"m1v_merge: no record for {os.fsdecode(path)}", file=sys.stderr)
    print(f"m1v_merge: {len(seen)} records from {len(args.shards)} shards, {repeated} repeated, "
          f"{bad} lines or shards unreadable, {len(missing)} listed files without a record", file=sys.stderr)
    if missing or bad:
        return 4
    statuses = set(seen.values())
    for status, code in (("unusable", 2), ("damaged", 1), ("nonconforming", 3)):
        if status in statuses:
            return code
    return 0


if __name__ == "__main__":
    sys.exit(main())
