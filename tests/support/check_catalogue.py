#!/usr/bin/python3
"""Reads a batch catalogue back the way a user's script would, with Python's own json and csv.

  check_catalogue.py records CATALOGUE.ndjson
      every line must be one JSON object; prints, per record, the path's bytes in hex
      (os.fsencode of the decoded text, so the escape of bytes that are not UTF-8 is undone by
      Python itself), then status, kind and reason, tab-separated. Fails on a line that is not
      JSON, on a record without a line feed, and on a path met twice.
  check_catalogue.py same CATALOGUE.ndjson CATALOGUE.csv
      the CSV rows (read as bytes through surrogateescape) hold the same fields as the NDJSON
      records, path by path; the analysis time aside.
"""
import csv
import json
import os
import sys


def read_ndjson(path):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        sys.exit(f"{path}: the last record has no line feed")
    records = {}
    for number, line in enumerate(data.split(b"\n")[:-1], 1):
        try:
            record = json.loads(line)
        except ValueError as error:
            sys.exit(f"{path}:{number}: not JSON: {error}")
        if not isinstance(record, dict):
            sys.exit(f"{path}:{number}: not an object")
        key = os.fsencode(record["path"])
        if key in records:
            sys.exit(f"{path}:{number}: {key!r} has a record already")
        records[key] = record
    return records


def csv_text(value):
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    return str(value)


def same(ndjson, csv_path):
    records = read_ndjson(ndjson)
    with open(csv_path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        rows = list(csv.DictReader(f))
    if len(rows) != len(records):
        sys.exit(f"{len(rows)} CSV rows, {len(records)} NDJSON records")
    for row in rows:
        key = os.fsencode(row["path"])
        record = records.get(key)
        if record is None:
            sys.exit(f"{key!r} is in the CSV file only")
        if list(row.keys()) != list(record.keys()):
            sys.exit(f"columns differ: {list(row.keys())} / {list(record.keys())}")
        for name, value in record.items():
            if name in ("path", "seconds"):
                continue
            text = row[name]
            if isinstance(value, float):
                ok = text != "" and float(text) == value
            else:
                ok = text == csv_text(value)
            if not ok:
                sys.exit(f"{key!r} {name}: CSV {text!r}, NDJSON {value!r}")
    print(f"{len(rows)} records agree")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "records":
        for key, record in read_ndjson(sys.argv[2]).items():
            print("\t".join([key.hex(), record["status"], record["kind"] or "", record["reason"] or ""]))
    elif len(sys.argv) == 4 and sys.argv[1] == "same":
        same(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


main()
