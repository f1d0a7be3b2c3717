#!/usr/bin/env python3
"""Checks m1vinspect's machine-readable forms against each other and against the schema:
the JSON document (full decode and --headers-only) and every NDJSON line validate against
writers/m1vinspect.schema.json with python3-jsonschema; the CSV tables (pictures, GOPs,
macroblocks) parse with Python's csv module into the same values as the JSON records; with
--check, the picture records' buffer fields too (NDJSON against the schema, CSV against NDJSON).

  check_forms.py PROGRAM SCHEMA STREAM...
Exit status: 0 all agree, 1 a difference (printed), 77 jsonschema is not installed.
"""
import csv
import io
import json
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)

failures = 0
SELECT = "0-3"
# Wall-clock figures differ from run to run.
TIMED = {"decode_time", "decode_time_mean", "decode_pictures_per_second"}


def fail(message):
    global failures
    failures += 1
    if failures <= 20:
        print(message)


def run(program, args):
    result = subprocess.run([program] + args, capture_output=True)
    # 3: --check found the stream breaks a rule.
    if result.returncode not in ((0, 1, 3) if "--check" in args else (0, 1)):
        fail(f"{args}: status {result.returncode}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def same(cell, value):
    """A CSV cell and the JSON value of the same field."""
    if value is None:
        return cell == ""
    if isinstance(value, bool):
        return cell == ("true" if value else "false")
    if isinstance(value, (int, float)):
        try:
            return float(cell) == float(value)
        except ValueError:
            return False
    return cell == value


def compare_table(name, rows, records):
    if len(rows) != len(records):
        fail(f"{name}: {len(rows)} CSV rows, {len(records)} JSON records")
        return
    for i, (row, record) in enumerate(zip(rows, records)):
        if list(row.keys()) != [k for k in record.keys() if k != "type"]:
            fail(f"{name} row {i}: columns {list(row.keys())[:5]}... differ from the JSON fields")
            return
        for key, cell in row.items():
            if key in TIMED:
                continue
            if not same(cell, record[key]):
                fail(f"{name} row {i} {key}: CSV {cell!r}, JSON {record[key]!r}")


def main():
    program, schema_path, streams = sys.argv[1], sys.argv[2], sys.argv[3:]
    schema = json.load(open(schema_path))
    jsonschema.Draft202012Validator.check_schema(schema)
    document = jsonschema.Draft202012Validator(schema)
    line = jsonschema.Draft202012Validator({"$schema": schema["$schema"], "$defs": schema["$defs"],
                                            "$ref": "#/$defs/ndjsonLine"})
    for stream in streams:
        docs = []
        for extra in ([], ["--headers-only"]):
            docs.append(json.loads(run(program, ["--format", "json", "--pictures"] + extra + [stream])))
            for error in list(document.iter_errors(docs[-1]))[:3]:
                fail(f"{stream} {extra} JSON: {error.message[:160]} at {list(error.path)[:4]}")
        lines = [json.loads(l) for l in run(program, ["--format", "ndjson", "--pictures", "--md5",
                                                       stream]).decode().splitlines() if l]
        # Macroblocks of the first pictures only: a schema check per line is slow.
        lines += [json.loads(l) for l in run(program, ["--format", "ndjson", "--macroblocks", "--md5",
                                                        "--select", SELECT, stream]).decode().splitlines()
                  if l and '"type":"macroblock"' in l]
        for i, value in enumerate(lines):
            for error in list(line.iter_errors(value))[:1]:
                fail(f"{stream} NDJSON line {i}: {error.message[:160]}")
        kinds = [value["type"] for value in lines if value["type"] != "macroblock"]
        if not kinds or kinds[0] != "program" or kinds[-1] != "summary":
            fail(f"{stream} NDJSON: not a program line first and a summary line last")
        by_type = {}
        for value in lines:
            by_type.setdefault(value["type"], []).append(value)
        # The JSON document holds what the NDJSON lines hold.
        for key, kind in (("pictures", "picture"), ("gops", "gop"), ("errors", "error")):
            ours = [{k: v for k, v in r.items() if k not in TIMED and k != "md5"} for r in docs[0][key]]
            theirs = [{k: v for k, v in r.items() if k not in TIMED | {"type", "md5"}} for r in by_type.get(kind, [])]
            if ours != theirs:
                fail(f"{stream}: the JSON {key} differ from the NDJSON {kind} lines")
        for table, option in (("picture", "--pictures"), ("gop", "--gops"), ("macroblock", "--macroblocks")):
            args = ["--format", "csv", option] + (["--md5", "--select", SELECT] if table == "macroblock" else []) + [stream]
            text = run(program, args).decode()
            if "\r\n" not in text:
                fail(f"{stream} {table} CSV: lines do not end with CR LF")
            rows = list(csv.DictReader(io.StringIO(text, newline="")))
            records = by_type.get(table, [])
            if table == "picture":
                # The CSV picture table has no md5 without --md5: compare without it.
                for r in records:
                    r["md5"] = None
            compare_table(f"{stream} {table}", rows, records)
        # With --check: the buffer fields in every picture line and in the CSV picture table
        # (whose findings table follows a blank line).
        checked = [json.loads(l) for l in run(program, ["--format", "ndjson", "--pictures", "--check",
                                                         stream]).decode().splitlines() if l]
        for i, value in enumerate(checked):
            for error in list(line.iter_errors(value))[:1]:
                fail(f"{stream} --check NDJSON line {i}: {error.message[:160]}")
        pictures = [v for v in checked if v["type"] == "picture"]
        if not pictures or any("vbv_occupancy_before" not in p for p in pictures):
            fail(f"{stream} --check: picture lines without the buffer fields")
        for r in pictures:
            r["md5"] = None
        text = run(program, ["--format", "csv", "--pictures", "--check", stream]).decode()
        rows = list(csv.DictReader(io.StringIO(text.split("\r\n\r\n")[0] + "\r\n", newline="")))
        compare_table(f"{stream} --check picture", rows, pictures)
    if failures:
        print(f"{failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
