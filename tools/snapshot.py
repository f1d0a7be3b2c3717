#!/usr/bin/python3
"""Output snapshots of the three programs, and the differences between two of them.

  snapshot.py make OUTDIR BUILDDIR [--source DIR] [--extra DIR] [--threads 1,4,7]
                   [--cpus scalar,sse2,avx2] [--jobs N] [--copies N] [--only REGEX]
                   [--timeout SECONDS] [--cache]
  snapshot.py diff A B [--show N] [--list FILE]
  snapshot.py threads SNAPSHOT [--show N] [--list FILE]

`make` gathers the streams of the source tree (tests/data, fuzz/seeds, fuzz/demux-seeds and an
optional extra folder), writes a fixed set of cut and mutated copies of them (the same bytes on
every machine: the generator is our own, its seed fixed), runs every program in every form on
each of them at each thread count, and stores what each run left: the exit status, standard
error, standard output and the files it wrote. Wall-clock figures are masked first, so two
snapshots of the same build are byte for byte the same.

A snapshot folder holds
  inputs/            the inputs, by their path in the source tree (copies/ the made ones)
  inputs.tsv         each input's md5, size and where it came from
  runs.tsv           the forms run: name, program, arguments
  index/INPUT.tsv    one line per run: run name, status, stdout, stderr, files (md5:size)
  blobs/             the masked outputs by md5 (.gz when large; only a head when huge)
`diff` compares two snapshots run by run and prints the differences readably; `threads`
compares, inside one snapshot, every run on several threads with the same run on one, the
fields that only count the threads masked.
"""

import argparse
import difflib
import gzip
import json
import hashlib
import multiprocessing
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

PROGRAMS = ("m1vanalyze", "m1vinspect", "m1vframes")

# ------------------------------------------------------------------------------ the forms

# (name, program, arguments, form, stdin): INPUT stands for the input's path, and the form
# says how the output is masked. Files the run writes are named relative to its scratch folder,
# where `inputs` is the folder of the inputs.
FORMS = [
    ("analyze", "m1vanalyze", ["INPUT"], "analyze", False),
    ("analyze-stdin", "m1vanalyze", [], "analyze", True),
    ("inspect-text", "m1vinspect", ["INPUT"], "text", False),
    ("inspect-text-pictures", "m1vinspect", ["--pictures", "INPUT"], "text", False),
    ("inspect-text-check", "m1vinspect", ["--check", "--pictures", "INPUT"], "text", False),
    ("inspect-text-headers", "m1vinspect", ["--headers-only", "--pictures", "INPUT"], "text", False),
    ("inspect-text-quiet", "m1vinspect", ["-q", "--md5", "INPUT"], "text", False),
    ("inspect-csv", "m1vinspect", ["-f", "csv", "--md5", "INPUT"], "csv", False),
    ("inspect-csv-gops", "m1vinspect", ["-f", "csv", "--gops", "INPUT"], "csv", False),
    ("inspect-csv-macroblocks", "m1vinspect", ["-f", "csv", "--macroblocks", "--md5", "INPUT"], "csv", False),
    ("inspect-csv-check", "m1vinspect", ["-f", "csv", "--check", "INPUT"], "csv", False),
    ("inspect-csv-headers", "m1vinspect", ["-f", "csv", "--headers-only", "INPUT"], "csv", False),
    ("inspect-json", "m1vinspect", ["-f", "json", "--pictures", "--md5", "INPUT"], "json", False),
    ("inspect-json-check", "m1vinspect", ["-f", "json", "--check", "--pictures", "INPUT"], "json", False),
    ("inspect-json-headers", "m1vinspect", ["-f", "json", "--headers-only", "--pictures", "INPUT"], "json", False),
    ("inspect-json-report", "m1vinspect",
     ["-f", "json", "--pictures", "--md5", "--reconstruction", "report", "INPUT"], "json", False),
    ("inspect-ndjson", "m1vinspect", ["-f", "ndjson", "--pictures", "--macroblocks", "--md5", "INPUT"], "json", False),
    ("inspect-ndjson-report", "m1vinspect",
     ["-f", "ndjson", "--pictures", "--macroblocks", "--md5", "--reconstruction", "report", "INPUT"], "json", False),
    ("inspect-ndjson-check", "m1vinspect", ["-f", "ndjson", "--check", "--pictures", "INPUT"], "json", False),
    ("inspect-ndjson-rate", "m1vinspect",
     ["-f", "ndjson", "--check", "--rate", "1150000", "--pictures", "INPUT"], "json", False),
    ("inspect-ndjson-headers", "m1vinspect", ["-f", "ndjson", "--headers-only", "--pictures", "INPUT"], "json", False),
    ("inspect-ndjson-select", "m1vinspect",
     ["-f", "ndjson", "--pictures", "--macroblocks", "--select", "1-6,P,B", "INPUT"], "json", False),
    ("inspect-ndjson-stdin", "m1vinspect", ["-f", "ndjson", "--pictures", "--md5", "-"], "json", True),
    ("inspect-html", "m1vinspect", ["-f", "json", "--html", "page.html", "INPUT"], "json", False),
    ("inspect-html-check", "m1vinspect", ["--check", "--html", "page.html", "INPUT"], "text", False),
    ("inspect-mb-map", "m1vinspect", ["-q", "--select", "0-3", "--mb-map", "maps", "INPUT"], "text", False),
    ("inspect-json-stream", "m1vinspect", ["-f", "json", "--stream", "E0", "INPUT"], "json", False),
    # The batch runs once over the whole folder; each file's record is filed under its input.
    ("batch-ndjson", "m1vinspect", ["--batch", "--jobs", "4", "inputs"], "batch-json", False),
    ("batch-ndjson-check", "m1vinspect", ["--batch", "--check", "--jobs", "4", "inputs"], "batch-json", False),
    ("batch-csv", "m1vinspect", ["--batch", "--format", "csv", "--jobs", "4", "inputs"], "batch-csv", False),
    ("batch-csv-check", "m1vinspect", ["--batch", "--format", "csv", "--check", "--jobs", "4", "inputs"],
     "batch-csv", False),
    ("frames", "m1vframes", ["INPUT", "out.y4m"], "frames", False),
    ("frames-report", "m1vframes", ["--reconstruction", "report", "INPUT", "out.y4m"], "frames", False),
    ("frames-stdout", "m1vframes", ["INPUT", "-"], "frames", False),
    ("frames-split", "m1vframes", ["--split", "INPUT", "out.y4m"], "frames", False),
    ("frames-png", "m1vframes", ["--format", "png", "--select", "0-3", "INPUT", "maps"], "frames", False),
    ("frames-md5", "m1vframes", ["--md5", "INPUT"], "raw", False),
    ("frames-framemd5", "m1vframes", ["--framemd5", "INPUT"], "raw", False),
    ("frames-framemd5-report", "m1vframes", ["--framemd5", "--reconstruction", "report", "INPUT"], "raw", False),
    ("frames-framemd5-select", "m1vframes", ["--framemd5", "--select", "1-9,I,B", "INPUT"], "raw", False),
]

# ------------------------------------------------------------------------------ masks

# m1vanalyze's report: the lines that carry wall-clock figures (the tests mask the same).
ANALYZE_TIMED = (b"Total Time Decoding:", b"Avg. Decoding Time/Frame:", b"Avg. Decoding Frames/Sec:",
                 b"\tTime to Decode:")
TIMED_FIELDS = rb"decode_time|decode_time_mean|decode_pictures_per_second|seconds"
JSON_TIMED = re.compile(rb'("(?:' + TIMED_FIELDS + rb')"\s*:\s*)-?[0-9][0-9.eE+-]*')
TEXT_TIMED = re.compile(rb"^(\s*(?:decode_time|decode_time_mean|decode_pictures_per_second)\s+)-?[0-9][0-9.eE+-]*$")
NUMBER = re.compile(rb"-?[0-9][0-9.eE+-]*$")  # a figure (a dash or an empty field says there is none)
TEXT_TABLE_TIMED = b"time_ms"
WORD = re.compile(rb"\S+")
CSV_TIMED_NAME = re.compile(rb"(^|,)(?:" + TIMED_FIELDS + rb"|mtime)(,|$)")
CSV_TIMED = {b"decode_time", b"decode_time_mean", b"decode_pictures_per_second", b"seconds", b"mtime"}
# The batch's records carry the file's modification time: the copies are written anew each time.
JSON_MTIME = re.compile(rb'("mtime"\s*:\s*)"[^"]*"')
TIME = b"<time>"


def csv_spans(line):
    """The (start, end) of each field of a CSV line, quotes respected."""
    spans, start, quoted, i = [], 0, False, 0
    while i < len(line):
        c = line[i:i + 1]
        if quoted:
            if c == b'"':
                if line[i + 1:i + 2] == b'"':
                    i += 1
                else:
                    quoted = False
        elif c == b'"':
            quoted = True
        elif c == b",":
            spans.append((start, i))
            start = i + 1
        i += 1
    spans.append((start, len(line)))
    return spans


class Masker:
    """Masks the wall-clock figures of one output, a line at a time (outputs can be huge)."""

    def __init__(self, form):
        self.form = {"batch-json": "json", "batch-csv": "csv"}.get(form, form)
        self.batch = form.startswith("batch")
        self.csv_columns = None  # the timed columns of the CSV table under way
        self.text_table = None  # in the text picture table: (time column, columns, its end)

    def line(self, line):
        body = line.rstrip(b"\r\n")
        end = line[len(body):]
        if self.form == "analyze":
            for prefix in ANALYZE_TIMED:
                if body.startswith(prefix):
                    return prefix + b" " + TIME + end
            return line
        if self.form == "json":
            if self.batch:
                line = JSON_MTIME.sub(rb"\1" + TIME, line)
            return JSON_TIMED.sub(rb"\1" + TIME, line) if b"time" in line or b"second" in line else line
        if self.form == "text":
            if not body.strip():
                self.text_table = None
                return line
            spans = [m.span() for m in WORD.finditer(body)]
            words = [body[a:b] for a, b in spans]
            if TEXT_TABLE_TIMED in words and len(words) > 4:
                # the picture table: its header names the column, right-aligned, of the time
                k = words.index(TEXT_TABLE_TIMED)
                self.text_table = (k, len(words), spans[k][1])
                return line
            if self.text_table:
                k, count, column_end = self.text_table
                at = k if len(spans) == count else next((i for i, s in enumerate(spans) if s[1] == column_end),
                                                        None)
                if at is None or at >= len(spans):
                    return line
                # the column with its padding: a time of 10 ms or more is one character wider
                a, b = spans[at - 1][1] if at > 0 else 0, spans[at][1]
                if not NUMBER.match(body[spans[at][0]:b]):
                    return line
                return body[:a] + b" " + TIME + body[b:] + end
            return TEXT_TIMED.sub(rb"\1" + TIME, body) + end
        if self.form == "csv":
            if not body:
                self.csv_columns = None
                return line
            if self.csv_columns == [] and not CSV_TIMED_NAME.search(body):
                return line  # a table without timed columns (the macroblocks): fast
            spans = csv_spans(body)
            names = [body[a:b] for a, b in spans]
            if self.csv_columns is None or any(n in CSV_TIMED for n in names):
                self.csv_columns = [(i, n == b"mtime") for i, n in enumerate(names) if n in CSV_TIMED]
                return line
            out, last = [], 0
            for i, any_text in self.csv_columns:
                if i < len(spans) and spans[i][1] > spans[i][0] and \
                        (any_text or NUMBER.match(body[spans[i][0]:spans[i][1]])):
                    a, b = spans[i]
                    out += [body[last:a], TIME]
                    last = b
            return b"".join(out) + body[last:] + end
        return line


# Within one snapshot, what only counts the threads: the decoding object of m1vinspect's summary.
THREAD_JSON = re.compile(rb'"decoding"\s*:\s*\{[^{}]*\}')
THREAD_TEXT = re.compile(rb"^(\s*(?:threads|gops_parallel|gops_sequential|fallbacks)\s+)\S+$", re.M)


def thread_neutral(data):
    data = THREAD_JSON.sub(b'"decoding":{<threads>}', data)
    return THREAD_TEXT.sub(rb"\1<threads>", data)


# ------------------------------------------------------------------------------ inputs

# Files in the input folders that are not streams.
NOT_STREAMS = re.compile(r"(^README|\.(md|tsv|txt|pts|streams|end|json|py|sh|cpp|h|csv|html|dict)$)")
LARGEST_INPUT = 8 << 20
SEED = 0x6D3176736E6170  # fixed: the copies are the same on every machine and every run
COPY_LIMIT = 48 << 10  # the copies' largest size, so that the whole snapshot takes minutes


class Random:
    """splitmix64: a generator of our own, so that the copies never depend on a library's."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n if n > 0 else 0

    def between(self, low, high):
        return low + self.below(high - low + 1)


def start_codes(data, code=None):
    out, at = [], data.find(b"\0\0\1")
    while at >= 0 and at + 3 < len(data):
        if code is None or data[at + 3] == code:
            out.append(at)
        at = data.find(b"\0\0\1", at + 1)
    return out


def huge(data):
    """Whether a stream has pictures larger than a megapixel: its copies would take most of the time."""
    if not start_codes(data, 0x00):
        return False
    for at in start_codes(data, 0xB3):
        h = data[at + 4:at + 7]
        if len(h) == 3 and (h[0] << 4 | h[1] >> 4) * ((h[1] & 15) << 8 | h[2]) > 1 << 20:
            return True
    return False


def limited(rng, data):
    """A long stream cut to at most COPY_LIMIT bytes, at a random point."""
    if len(data) <= COPY_LIMIT:
        return data
    return data[:rng.between(COPY_LIMIT // 4, COPY_LIMIT)]


def mutate(rng, data, other):
    """One cut or mutated copy of data (other: a second stream for splices); its kind and bytes."""
    kind = ("cut", "cut", "headercut", "drop", "flip", "flip", "insert", "delete", "zeros", "splice",
            "window")[rng.below(11)]
    if kind == "cut":
        data = limited(rng, data)
        return kind, data[:rng.below(len(data) + 1)]
    if kind == "headercut":
        # Cut inside a header (a picture's, mostly), as a stream cut short at a start code ends.
        data = limited(rng, data)
        codes = (start_codes(data, 0x00) if rng.below(3) else []) or start_codes(data) or [0]
        at = codes[rng.below(len(codes))]
        return kind, data[:at + rng.between(3, 8)]
    if kind == "drop":
        # One whole picture left out, half of the time the first of a group (a B picture then
        # follows the group header), and half of the time the stream cut inside the next header.
        data = limited(rng, data)
        pictures, groups = start_codes(data, 0x00), start_codes(data, 0xB8)
        if not pictures:
            return kind, data
        first = rng.below(2) and groups
        if first:
            group = groups[rng.below(len(groups))]
            at = next((p for p in pictures if p > group), pictures[-1])
        else:
            at = pictures[rng.below(len(pictures))]
        end = next((c for c in start_codes(data[at + 4:]) if data[at + 4 + c + 3] in (0x00, 0xB3, 0xB7, 0xB8)),
                   len(data) - at - 4) + at + 4
        data = data[:at] + data[end:]
        later = [c for c in start_codes(data, 0x00) if c >= at]
        if later and rng.below(2):
            data = data[:later[0 if first else rng.below(len(later))] + rng.between(3, 8)]
        return kind, data
    if kind == "window":
        # From a start code inside the stream: no sequence header ahead of the pictures.
        codes = start_codes(data)
        start = codes[rng.below(len(codes))] if codes else rng.below(len(data) + 1)
        return kind, limited(rng, data[start:])
    data = bytearray(limited(rng, data))
    if kind == "flip":
        for _ in range(rng.between(1, 8)):
            if data:
                at = rng.below(len(data))
                data[at] ^= rng.between(1, 255) if rng.below(2) else 1 << rng.below(8)
    elif kind == "insert":
        at, length = rng.below(len(data) + 1), rng.between(1, 64)
        if rng.below(2) and data:
            start = rng.below(len(data))
            run = data[start:start + length]  # a repeated run of the stream itself
        else:
            run = bytes(rng.below(256) for _ in range(length))
        data[at:at] = run
    elif kind == "delete":
        at = rng.below(len(data) + 1)
        del data[at:at + rng.between(1, 256)]
    elif kind == "zeros":
        groups = start_codes(bytes(data), 0xB8) or start_codes(bytes(data)) or [rng.below(len(data) + 1)]
        at = groups[rng.below(len(groups))]
        data[at:at] = bytes(rng.between(1, 600))
    elif kind == "splice":
        other = limited(rng, other)
        if rng.below(2):
            # at picture start codes, so both halves are whole pictures
            here, there = start_codes(bytes(data), 0x00), start_codes(other, 0x00)
            a = here[rng.below(len(here))] if here else rng.below(len(data) + 1)
            b = there[rng.below(len(there))] if there else rng.below(len(other) + 1)
        else:
            a, b = rng.below(len(data) + 1), rng.below(len(other) + 1)
        data = data[:a] + other[b:]
    return kind, bytes(data)


def gather_inputs(source, extra):
    """The streams, as (name in the snapshot, path): sorted, so the copies come out the same."""
    found = []
    for folder in ("samples", "tests/data", "fuzz/seeds", "fuzz/demux-seeds"):
        root = os.path.join(source, folder)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for f in sorted(filenames):
                path = os.path.join(dirpath, f)
                if NOT_STREAMS.search(f) or not os.path.isfile(path) or os.path.getsize(path) > LARGEST_INPUT:
                    continue
                found.append((os.path.relpath(path, source), path))
    originals = sorted(found)
    extras = []
    if extra:
        for dirpath, dirnames, filenames in os.walk(extra):
            dirnames.sort()
            for f in sorted(filenames):
                path = os.path.join(dirpath, f)
                if os.path.isfile(path) and not NOT_STREAMS.search(f):
                    extras.append(("extra/" + os.path.relpath(path, extra), path))
    return originals, sorted(extras)


def make_inputs(source, extra, copies):
    """Every input as (name, bytes, where it came from)."""
    originals, extras = gather_inputs(source, extra)
    inputs, contents = [], []
    for name, path in originals + extras:
        with open(path, "rb") as f:
            data = f.read()
        is_extra = name.startswith("extra/")
        inputs.append((name, data, "extra" if is_extra else "original"))
        if not is_extra and not huge(data):
            contents.append((name, data))
    for i in range(copies if contents else 0):
        rng = Random(SEED ^ (i * 0x2545F4914F6CDD1D))
        name, data = contents[rng.below(len(contents))]
        other_name, other = contents[rng.below(len(contents))]
        kind, copy = mutate(rng, data, other)
        origin = kind + " of " + name + (" and " + other_name if kind == "splice" else "")
        inputs.append(("copies/%04d-%s-%s" % (i, kind, os.path.basename(name)), copy, origin))
    return inputs


def inputs_table(inputs):
    return "".join("%s\t%s\t%d\t%s\n" % (n, hashlib.md5(d).hexdigest(), len(d), o) for n, d, o in inputs)


def write_inputs(out, inputs):
    for name, data, _ in inputs:
        path = os.path.join(out, "inputs", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    with open(os.path.join(out, "inputs.tsv"), "w") as f:
        f.write(inputs_table(inputs))


# ------------------------------------------------------------------------------ running

BLOB_TEXT = 8 << 10  # outputs up to this size are stored as plain text
BLOB_WHOLE = 64 << 20  # up to this size whole (gzip above BLOB_TEXT); beyond it the head alone,
BLOB_HEAD = 1 << 20  # and the md5 of each CHUNK, to say where two of them part
CHUNK = 1 << 20


class Store:
    """The blobs of a snapshot, by the md5 of their content."""

    def __init__(self, root):
        self.root = root

    def path(self, digest, suffix):
        return os.path.join(self.root, digest[:2], digest + suffix)

    def put(self, digest, data, size, chunks=None):
        if size and not data:
            return  # hashed only (pictures)
        if size > BLOB_WHOLE and chunks:
            self.write(self.path(digest, ".chunks"), "".join(c + "\n" for c in chunks).encode())
        if size > BLOB_WHOLE:
            data, suffix = gzip.compress(data[:BLOB_HEAD], 5), ".head.gz"
        elif size > BLOB_TEXT:
            data, suffix = gzip.compress(data, 5), ".gz"
        else:
            suffix = ""
        self.write(self.path(digest, suffix), data)

    @staticmethod
    def write(path, data):
        if os.path.exists(path):
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = "%s.%d.tmp" % (path, os.getpid())
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    def get(self, digest):
        """(content, whole): the content, or only its head when the output was huge."""
        for suffix, whole in (("", True), (".gz", True), (".head.gz", False)):
            path = self.path(digest, suffix)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                return (gzip.decompress(data) if suffix else data), whole
        return None, False

    def chunks(self, digest):
        path = self.path(digest, ".chunks")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split()


def digest_of(reader, masker, keep, chunks=None):
    """md5 and size of a masked stream read line by line; the content kept up to a limit (and
    the md5 of each CHUNK of it in chunks)."""
    md5, size, kept = hashlib.md5(), 0, []
    chunk, fill = hashlib.md5(), 0
    for line in reader:
        line = masker.line(line)
        md5.update(line)
        if size < keep:
            kept.append(line)
        size += len(line)
        if chunks is not None:
            at = 0
            while at < len(line):
                take = min(len(line) - at, CHUNK - fill)
                chunk.update(line[at:at + take])
                fill, at = fill + take, at + take
                if fill == CHUNK:
                    chunks.append(chunk.hexdigest())
                    chunk, fill = hashlib.md5(), 0
    if chunks is not None and fill:
        chunks.append(chunk.hexdigest())
    return md5.hexdigest(), size, b"".join(kept)


def file_md5(path):
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            md5.update(chunk)
    return md5.hexdigest(), os.path.getsize(path)


CONTEXT = {}
ARGS = argparse.Namespace(cache=False)


def run_one(task):
    """Runs one form on one input: its index line, and the batch's records by input."""
    name, form_name, threads, cpu = task
    out, store = CONTEXT["out"], CONTEXT["store"]
    _, program, args, form, use_stdin = CONTEXT["forms"][form_name]
    run = "%s t%s%s" % (form_name, threads, " " + cpu if cpu else "")
    # Everything the programs see is the same in every snapshot and at every thread count: each
    # run has a scratch folder of its own to work in, where `inputs` leads to the inputs.
    scratch = os.path.join(out, "work", "%s.%s.t%s%s" % (name.replace("/", "_"), form_name, threads, cpu or ""))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "maps"))
    os.symlink(os.path.join("..", "..", "inputs"), os.path.join(scratch, "inputs"))
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC", "M1V_THREADS": str(threads)}
    if cpu:
        env["M1V_CPU"] = cpu
    begun = time.time()
    status, stdout, stderr = run_program(program, [os.path.join("inputs", name) if a == "INPUT" else a for a in args],
                                         form, scratch, env, os.path.join(out, "inputs", name) if use_stdin else None)
    os.unlink(os.path.join(scratch, "inputs"))
    files = written_files(scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    records = []
    if form.startswith("batch"):
        stdout, records = batch_records(stdout, form, run, status)
    line = "\t".join([run, status, "%s:%d" % stdout[:2], "%s:%d" % stderr[:2]] + files)
    return name, time.time() - begun, line, records


def run_program(program, args, form, cwd, env, stdin_path):
    """Runs a program to its end (or the timeout); its status and its masked stdout and stderr,
    each as (md5, size, content kept), the content stored."""
    store = CONTEXT["store"]
    err_path = cwd + ".stderr"
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([program] + args, executable=CONTEXT["programs"][program], cwd=cwd, env=env,
                                stdin=stdin, stdout=subprocess.PIPE, stderr=err, start_new_session=True)

    def kill():
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(CONTEXT["timeout"], kill)
    timer.start()
    try:
        # Pictures are hashed only; every other output is kept (up to a limit) to be shown.
        keep = 0 if form == "frames" else 1 << 62 if form.startswith("batch") else BLOB_WHOLE + 1
        chunks = []
        stdout = digest_of(proc.stdout, Masker(form), keep, chunks)
        proc.wait()
    finally:
        timed_out = not timer.is_alive() and proc.returncode == -signal.SIGKILL
        timer.cancel()
        if stdin_path:
            stdin.close()
    code = proc.returncode
    status = "timeout" if timed_out else str(code) if code >= 0 else "signal%d" % -code
    store.put(stdout[0], stdout[2], stdout[1], chunks)
    with open(err_path, "rb") as f:
        stderr = digest_of(f, Masker(form), BLOB_WHOLE + 1)
    store.put(stderr[0], stderr[2], stderr[1])
    os.unlink(err_path)
    return status, stdout, stderr


def written_files(folder):
    """The files a run wrote, as name=md5:size; an HTML page is kept to be shown."""
    files = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for f in sorted(filenames):
            path = os.path.join(dirpath, f)
            if f.endswith(".html"):
                with open(path, "rb") as h:
                    md5, size, data = digest_of(h, Masker("raw"), BLOB_WHOLE + 1)
                CONTEXT["store"].put(md5, data, size)
            else:
                md5, size = file_md5(path)
            files.append("%s=%s:%d" % (os.path.relpath(path, folder), md5, size))
    return files


def batch_records(stdout, form, run, status):
    """A batch's catalogue split: each file's record as a run of its own input (the records come
    in the order the files finish); what is left (a CSV header) stays the batch's stdout."""
    store, rest, records = CONTEXT["store"], [], []
    empty = hashlib.md5().hexdigest() + ":0"
    for line in stdout[2].splitlines(keepends=True):
        path = record_path(line, form)
        if path is None or not path.startswith("inputs/"):
            rest.append(line)
            continue
        md5 = hashlib.md5(line).hexdigest()
        store.put(md5, line, len(line))
        records.append((path[len("inputs/"):], "\t".join([run, status, "%s:%d" % (md5, len(line)), empty])))
    data = b"".join(rest)
    stdout = (hashlib.md5(data).hexdigest(), len(data), data)
    store.put(stdout[0], data, len(data))
    return stdout, records


BATCH = "(batch)"  # the index entry of a batch's own status, stderr and CSV header
JSON_PATH = re.compile(rb'^\{"path":("(?:[^"\\]|\\.)*")')


def record_path(line, form):
    """The path of a batch record, or None for a line that is not one."""
    if form == "batch-json":
        m = JSON_PATH.match(line)
        if not m:
            return None
        try:
            return json.loads(m.group(1))
        except ValueError:
            return None
    spans = csv_spans(line.rstrip(b"\r\n"))
    field = line[spans[0][0]:spans[0][1]]
    if field.startswith(b'"') and field.endswith(b'"') and len(field) >= 2:
        field = field[1:-1].replace(b'""', b'"')
    return field.decode("utf-8", "surrogateescape")


def init_worker(context):
    CONTEXT.update(context)
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def find_programs(build):
    found = {}
    for program in PROGRAMS:
        direct = os.path.join(build, program)
        if os.path.isfile(direct) and os.access(direct, os.X_OK):
            found[program] = os.path.abspath(direct)
            continue
        for dirpath, dirnames, filenames in os.walk(build):
            dirnames[:] = sorted(d for d in dirnames if d != "CMakeFiles")
            if program in filenames and os.access(os.path.join(dirpath, program), os.X_OK):
                found[program] = os.path.abspath(os.path.join(dirpath, program))
                break
        if program not in found:
            sys.exit("snapshot: no %s in %s (build it first)" % (program, build))
    return found


def snapshot_key(args, programs, inputs, forms, threads, cpus):
    """What a snapshot depends on: this script, its settings, the inputs and the programs."""
    md5 = hashlib.md5()
    with open(os.path.abspath(__file__), "rb") as f:
        md5.update(f.read())
    md5.update(repr((sorted(forms), threads, cpus, args.timeout)).encode())
    md5.update(inputs_table(inputs).encode())
    for program in PROGRAMS:
        md5.update(file_md5(programs[program])[0].encode())
    return md5.hexdigest()


def make(args):
    out = os.path.abspath(args.outdir)
    programs = find_programs(args.builddir)
    begun = time.time()
    inputs = make_inputs(args.source, args.extra, args.copies)
    forms = {f[0]: f for f in FORMS if not args.only or re.search(args.only, f[0])}
    threads = [t for t in args.threads.split(",") if t]
    cpus = [c for c in args.cpus.split(",") if c] or [None]
    key = snapshot_key(args, programs, inputs, forms, threads, cpus)
    final = None
    if args.cache:
        # A shared folder of snapshots by key: a snapshot is made aside and renamed into place
        # whole, so that runs from other trees or at the same time never see one half made.
        final = os.path.join(out, key)
        if os.path.exists(os.path.join(final, "key")):
            log("snapshot: %s: made before from the same programs, inputs and settings" % final)
            os.utime(final)  # in use: not pruned
            print(final)
            return
        os.makedirs(out, exist_ok=True)
        out = os.path.join(out, ".%s.%d" % (key, os.getpid()))
    key_path = os.path.join(out, "key")
    if os.path.exists(out):
        if not os.path.exists(os.path.join(out, "runs.tsv")) and os.listdir(out):
            sys.exit("snapshot: %s exists and is not a snapshot" % out)
        shutil.rmtree(out)
    os.makedirs(out)
    write_inputs(out, inputs)
    names = [n for n, _, _ in inputs]
    with open(os.path.join(out, "runs.tsv"), "w") as f:
        for form_name, (_, program, argv, form, use_stdin) in forms.items():
            f.write("%s\t%s\t%s%s\n" % (form_name, program, " ".join(argv), " < INPUT" if use_stdin else ""))
        f.write("# threads %s; cpus %s; copies %d\n" % (",".join(threads), ",".join(c or "best" for c in cpus),
                                                          args.copies))
    # The heavy forms first, so that no long run is left for the end.
    heavy = lambda f: 0 if forms[f][3].startswith("batch") or "--macroblocks" in forms[f][2] else 1
    tasks = [(BATCH if forms[f][3].startswith("batch") else n, f, t, c) for f in sorted(forms, key=heavy)
             for n in (names[:1] if forms[f][3].startswith("batch") else names) for t in threads for c in cpus]
    context = {"out": out, "store": Store(os.path.join(out, "blobs")), "forms": forms,
               "programs": programs, "timeout": args.timeout}
    index = {n: [] for n in names + [BATCH]}
    done, spent = 0, []
    with multiprocessing.Pool(args.jobs, init_worker, (context,)) as pool:
        for name, seconds, line, records in pool.imap_unordered(run_one, tasks, chunksize=4):
            index[name].append(line)
            for record_name, record_line in records:
                if record_name in index:
                    index[record_name].append(record_line)
            spent.append((seconds, name, line.split("\t", 1)[0]))
            done += 1
            if sys.stderr.isatty() and done % 200 == 0:
                sys.stderr.write("\rsnapshot: %d of %d runs" % (done, len(tasks)))
    if sys.stderr.isatty():
        sys.stderr.write("\r")
    order = {f: i for i, f in enumerate(forms)}

    def run_order(line):
        run = line.split("\t", 1)[0].split(" ")
        return order[run[0]], int(run[1][1:]), run[2:]

    for name, lines in index.items():
        if not lines:
            continue
        path = os.path.join(out, "index", name + ".tsv")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.writelines(line + "\n" for line in sorted(lines, key=run_order))
    shutil.rmtree(os.path.join(out, "work"), ignore_errors=True)
    # What the time went on (not part of the snapshot: it differs every run).
    with open(os.path.join(out, "times.txt"), "w") as f:
        f.writelines("%.3f\t%s\t%s\n" % t for t in sorted(spent, reverse=True))
    # Written last: a snapshot cut short is never taken for a whole one.
    with open(key_path, "w") as f:
        f.write(key + "\n")
    log("snapshot: %s: %d inputs, %d runs in %.0f s" % (final or out, len(names), len(tasks), time.time() - begun))
    if final:
        try:
            os.rename(out, final)
        except OSError:
            shutil.rmtree(out, ignore_errors=True)  # made at the same time by another run
        prune(os.path.dirname(final), final)
        print(final)


def prune(folder, keep, hours=6):
    """Snapshots in a cache folder not made or used for some hours go (they are large)."""
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if path != keep and os.path.isdir(path) and os.path.exists(os.path.join(path, "runs.tsv")) and \
                time.time() - os.path.getmtime(path) > hours * 3600:
            shutil.rmtree(path, ignore_errors=True)


def log(message):
    print(message, file=sys.stderr if ARGS.cache else sys.stdout)


# ------------------------------------------------------------------------------ comparing


def read_table(path):
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    fields = line.rstrip("\n").split("\t")
                    rows[fields[0]] = fields[1:]
    return rows


def shorten(line, at, width=160):
    """A long line around column `at`."""
    text = line.decode("utf-8", "backslashreplace")
    if len(text) <= width:
        return text
    start = max(0, min(at - width // 3, len(text) - width))
    return ("..." if start else "") + text[start:start + width] + ("..." if start + width < len(text) else "")


TOKEN = re.compile(rb"\w+|\s+|[^\w\s]")


def changes(x, y):
    """What changed within a line, as "old>new" items: the same edit on other lines, in other
    inputs, gives the same items."""
    xt, yt = TOKEN.findall(x), TOKEN.findall(y)
    # Mostly one field changes in a long line: the same head and tail go first.
    head = 0
    while head < min(len(xt), len(yt)) and xt[head] == yt[head]:
        head += 1
    tail = 0
    while tail < min(len(xt), len(yt)) - head and xt[-1 - tail] == yt[-1 - tail]:
        tail += 1
    xt, yt = xt[head:len(xt) - tail], yt[head:len(yt) - tail]
    if len(xt) > 64 or len(yt) > 64:
        xt, yt = [b"".join(xt[:64])], [b"".join(yt[:64])]
    items = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, xt, yt, autojunk=False).get_opcodes():
        if tag != "equal":
            items.append(b"".join(xt[i1:i2]).decode("utf-8", "backslashreplace") + ">" +
                         b"".join(yt[j1:j2]).decode("utf-8", "backslashreplace"))
    return items


def show_difference(a, b, lines=24):
    """A short unified diff of the first differing lines of two outputs, and what they change."""
    al, bl = a.splitlines(keepends=False), b.splitlines(keepends=False)
    # The common head and tail first: outputs are long and mostly the same.
    head = 0
    while head < min(len(al), len(bl)) and al[head] == bl[head]:
        head += 1
    tail = 0
    while tail < min(len(al), len(bl)) - head and al[-1 - tail] == bl[-1 - tail]:
        tail += 1
    context = 2
    start = max(0, head - context)
    am, bm = al[start:len(al) - max(0, tail - context)], bl[start:len(bl) - max(0, tail - context)]
    out, items, pairs = [], set(), 0
    for group in difflib.SequenceMatcher(None, am, bm, autojunk=False).get_grouped_opcodes(context):
        first, last = group[0], group[-1]
        if len(out) < lines:
            out.append("@@ -%d,%d +%d,%d @@" % (start + first[1] + 1, last[2] - first[1], start + first[3] + 1,
                                                  last[4] - first[3]))
        for tag, i1, i2, j1, j2 in group:
            at = 0
            if tag == "replace":
                x, y = am[i1], bm[j1]
                at = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
                for x, y in zip(am[i1:i2], bm[j1:j2]):
                    pairs += 1
                    if pairs <= 256 and len(items) < 64:
                        items.update(changes(x, y))
            if tag in ("delete", "replace") and i2 - i1 > j2 - j1:
                items.update("-" + l.decode("utf-8", "backslashreplace") for l in am[i1 + j2 - j1:i2][:8])
            if tag in ("insert", "replace") and j2 - j1 > i2 - i1:
                items.update("+" + l.decode("utf-8", "backslashreplace") for l in bm[j1 + i2 - i1:j2][:8])
            if len(out) >= lines:
                continue
            if tag == "equal":
                out += [" " + shorten(l, 0) for l in am[i1:i2]]
                continue
            out += ["-" + shorten(l, at) for l in am[i1:i2]]
            out += ["+" + shorten(l, at) for l in bm[j1:j2]]
    if len(out) > lines:
        out = out[:lines] + ["   ... (more differences)"]
    return out, items


DESCRIBED = {}


def describe(store_a, store_b, field, va, vb, normal=None):
    """The lines that show how one output of a run differs, and what it changes."""
    key = (id(store_a), id(store_b), field, va, vb, normal is None)
    if key not in DESCRIBED:
        DESCRIBED[key] = described(store_a, store_b, field, va, vb, normal)
    return DESCRIBED[key]


def described(store_a, store_b, field, va, vb, normal):
    da, wa = store_a.get(va.split(":")[0])
    db, wb = store_b.get(vb.split(":")[0])
    head = "  %s: %s -> %s bytes" % (field, va.split(":")[1], vb.split(":")[1])
    if da is None or db is None:
        return [head + " (not kept; md5 %s -> %s)" % (va, vb)], {field + " hashed"}
    if normal:
        da, db = normal(da), normal(db)
        if da == db:
            return [], set()
    shown, items = show_difference(da, db)
    if not shown:
        if wa and wb:
            note = " (the same lines; the line ends or the last newline differ)"
        else:
            ca, cb = store_a.chunks(va.split(":")[0]), store_b.chunks(vb.split(":")[0])
            at = next((i for i, (x, y) in enumerate(zip(ca, cb)) if x != y), min(len(ca), len(cb)))
            note = " (hashed past the first %d MB kept, which are the same: they part in MB %d)" % (
                BLOB_HEAD >> 20, at + 1) if ca and cb else " (they differ past the first %d MB kept)" % (
                BLOB_HEAD >> 20)
        return [head + note], {field + " differs past what is kept"}
    return [head] + ["    " + l for l in shown], {field + ": " + i for i in items}


def files_of(fields):
    return dict(f.split("=", 1) for f in fields[3:])


def run_differences(store_a, store_b, ra, rb, normal=None):
    """How two runs' records differ, as the lines to show and what they change (None: the same)."""
    if ra == rb:
        return None
    out, items = [], set()
    if ra[0] != rb[0]:
        out.append("  status: %s -> %s" % (ra[0], rb[0]))
        items.add(out[-1])
    for i, field in ((2, "stderr"), (1, "stdout")):
        if ra[i] != rb[i]:
            lines, what = describe(store_a, store_b, field, ra[i], rb[i], normal)
            out += lines
            items |= what
    fa, fb = files_of(ra), files_of(rb)
    for f in sorted(set(fa) | set(fb)):
        if fa.get(f) != fb.get(f):
            if f.endswith(".html") and f in fa and f in fb:
                lines, what = describe(store_a, store_b, "file " + f, fa[f], fb[f], normal)
                out += lines
                items |= what
            else:
                out.append("  file %s: %s -> %s" % (f, fa.get(f, "absent"), fb.get(f, "absent")))
                # a folder of maps: which files changed, not which pictures they are of
                items.add("file %s %s" % (re.sub(r"[0-9]+", "N", f), "changed" if f in fa and f in fb else
                                          "absent" if f in fa else "new"))
    return (out, frozenset(items)) if out else None


def listed(items, most=4):
    items = list(items)
    return ", ".join(items[:most]) + (" and %d more" % (len(items) - most) if len(items) > most else "")


def report(differences, show, listing):
    """Prints the differences: a count per form, then each distinct change once, with the inputs,
    forms and thread counts it shows on and the diff of its first example."""
    if not differences:
        return 0
    by_form = {}
    for name, run, _, _ in differences:
        by_form.setdefault(run.split(" ")[0], []).append(name)
    print("%d runs differ, on %d inputs:" % (len(differences), len({d[0] for d in differences})))
    for form, names in sorted(by_form.items()):
        print("  %-26s %-11s %6d runs on %4d inputs" % (form, CONTEXT["programs_of"].get(form, "?"), len(names),
                                                          len(set(names))))
    if listing:
        with open(listing, "w") as f:
            for name, run, _, _ in differences:
                f.write("%s\t%s\n" % (name, run))
        print("every differing run: %s" % listing)
    print()
    groups = {}
    for name, run, lines, what in differences:
        words = run.split(" ")
        g = groups.setdefault(what, {"inputs": [], "forms": [], "threads": [], "cpus": [],
                                                 "example": (name, words[0], lines)})
        for field, value in (("inputs", name), ("forms", words[0]), ("threads", words[1][1:]),
                             ("cpus", " ".join(words[2:]))):
            if value not in g[field]:
                g[field].append(value)
    print("%d distinct differences%s:" % (len(groups), ", the first %d" % show if len(groups) > show else ""))
    print()
    for number, g in enumerate(groups.values()):
        if number >= show:
            print("... %d more distinct differences (SNAPSHOT_SHOW=N shows more)" % (len(groups) - show))
            break
        name, form, lines = g["example"]
        cpus = [c for c in g["cpus"] if c]
        print("[%d] %s %s, threads %s%s, on %d input%s: %s" % (
            number + 1, CONTEXT["programs_of"].get(form, "?"), listed(g["forms"], 6), ",".join(g["threads"]),
            ", M1V_CPU " + ",".join(cpus) if cpus else "", len(g["inputs"]), "s" if len(g["inputs"]) > 1 else "",
            listed(g["inputs"], 3)))
        print("  %s (%s): %s" % (name, form, CONTEXT["commands"].get(form, "?")))
        for line in lines:
            print(line)
        print()
    return 1


def load_forms(snapshot):
    for form, fields in read_table(os.path.join(snapshot, "runs.tsv")).items():
        CONTEXT.setdefault("programs_of", {})[form] = fields[0]
        CONTEXT.setdefault("commands", {})[form] = fields[0] + " " + fields[1]


def diff(args):
    CONTEXT["programs_of"], CONTEXT["commands"] = {}, {}
    load_forms(args.a)
    load_forms(args.b)
    inputs_a = read_table(os.path.join(args.a, "inputs.tsv"))
    inputs_b = read_table(os.path.join(args.b, "inputs.tsv"))
    if not inputs_a or not inputs_b:
        sys.exit("snapshot: %s is not a snapshot" % (args.a if not inputs_a else args.b))
    print("snapshot diff: %s -> %s" % (args.a, args.b))
    status = 0
    only_a = sorted(set(inputs_a) - set(inputs_b))
    only_b = sorted(set(inputs_b) - set(inputs_a))
    changed = sorted(n for n in set(inputs_a) & set(inputs_b) if inputs_a[n][0] != inputs_b[n][0])
    for label, names in (("inputs only in %s" % args.a, only_a), ("inputs only in %s" % args.b, only_b),
                         ("inputs whose bytes differ (not compared; made from other trees?)", changed)):
        if names:
            status = 1
            print("%s: %d, %s" % (label, len(names), " ".join(names[:8]) + (" ..." if len(names) > 8 else "")))
    store_a, store_b = Store(os.path.join(args.a, "blobs")), Store(os.path.join(args.b, "blobs"))
    differences = []
    runs = 0
    for name in sorted(set(inputs_a) & set(inputs_b)) + [BATCH]:
        if name in changed:
            continue
        ia = read_table(os.path.join(args.a, "index", name + ".tsv"))
        ib = read_table(os.path.join(args.b, "index", name + ".tsv"))
        for run in sorted(set(ia) | set(ib)):
            runs += 1
            if run not in ia or run not in ib:
                where = "  run only in %s" % (args.a if run in ia else args.b)
                differences.append((name, run, [where], frozenset([where])))
                continue
            found = run_differences(store_a, store_b, ia[run], ib[run])
            if found:
                differences.append((name, run) + found)
    print("%d inputs, %d runs compared" % (len(inputs_a), runs))
    if report(differences, args.show, args.list):
        return 1
    if status == 0:
        print("identical")
    return status


def reference_run(runs):
    """Of one form's runs, the one the others are held to: one thread, the scalar kernels (or
    the default ones)."""
    def rank(run):
        words = run.split(" ")
        return (words[1] != "t1", words[2:] not in ([], ["scalar"]), words[2:] != [], run)
    return min(runs, key=rank)


def threads(args):
    """Inside one snapshot, each run on several threads (or another CPU level) against the same
    form on one thread, once what only counts the threads is masked."""
    CONTEXT["programs_of"], CONTEXT["commands"] = {}, {}
    load_forms(args.snapshot)
    store = Store(os.path.join(args.snapshot, "blobs"))
    inputs = read_table(os.path.join(args.snapshot, "inputs.tsv"))
    differences, runs, neutral = [], 0, {}

    def neutral_md5(value):
        digest = value.split(":")[0]
        if digest not in neutral:
            data, _ = store.get(digest)
            neutral[digest] = None if data is None else hashlib.md5(thread_neutral(data)).hexdigest()
        return neutral[digest] or value

    reference_name = ""
    for name in sorted(inputs) + [BATCH]:
        index = read_table(os.path.join(args.snapshot, "index", name + ".tsv"))
        by_form = {}
        for run in index:
            by_form.setdefault(run.split(" ")[0], []).append(run)
        for form, form_runs in by_form.items():
            reference = reference_run(form_runs)
            reference_name = reference_name or " ".join(reference.split(" ")[1:])
            one = index[reference]
            for run in form_runs:
                if run == reference:
                    continue
                runs += 1
                fields = index[run]
                if fields == one or (fields[0] == one[0] and files_of(fields) == files_of(one) and
                                     all(fields[i] == one[i] or neutral_md5(fields[i]) == neutral_md5(one[i])
                                         for i in (1, 2))):
                    continue
                found = run_differences(store, store, one, fields, thread_neutral)
                if found:
                    differences.append((name, run) + found)
    print("snapshot threads: %s: %d runs compared with the same form on %s (the lines marked -)" %
          (args.snapshot, runs, reference_name.replace("t1", "one thread")))
    if report(differences, args.show, args.list):
        return 1
    print("the same on every thread count%s" % (" and CPU level" if " " in reference_name else ""))
    return 0


def main():
    parser = argparse.ArgumentParser(description="Output snapshots of the programs and their differences.")
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("outdir")
    m.add_argument("builddir")
    m.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    m.add_argument("--extra", default=os.environ.get("SNAPSHOT_EXTRA") or None)
    m.add_argument("--threads", default=os.environ.get("SNAPSHOT_THREADS", "1,4,7"))
    m.add_argument("--cpus", default=os.environ.get("SNAPSHOT_CPUS", ""))
    m.add_argument("--jobs", type=int, default=int(os.environ.get("SNAPSHOT_JOBS") or os.cpu_count() or 2))
    m.add_argument("--copies", type=int, default=int(os.environ.get("SNAPSHOT_COPIES", "1000")))
    m.add_argument("--only", default=os.environ.get("SNAPSHOT_ONLY") or None)
    m.add_argument("--cache", action="store_true",
                   help="OUTDIR holds snapshots by key: reuse the one made from the same everything, else "
                        "make it there; print its path")
    m.add_argument("--timeout", type=float, default=float(os.environ.get("SNAPSHOT_TIMEOUT", "300")))
    d = sub.add_parser("diff")
    d.add_argument("a")
    d.add_argument("b")
    d.add_argument("--show", type=int, default=int(os.environ.get("SNAPSHOT_SHOW", "12")))
    d.add_argument("--list", default=None)
    t = sub.add_parser("threads")
    t.add_argument("snapshot")
    t.add_argument("--show", type=int, default=int(os.environ.get("SNAPSHOT_SHOW", "12")))
    t.add_argument("--list", default=None)
    args = parser.parse_args()
    ARGS.cache = getattr(args, "cache", False)
    if args.command == "make":
        make(args)
        return 0
    return diff(args) if args.command == "diff" else threads(args)


if __name__ == "__main__":
    sys.exit(main())
