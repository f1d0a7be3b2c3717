#!/usr/bin/python3
"""tools/snapshot.py on stand-in programs: the wall-clock figures it masks, two snapshots of the
same programs agreeing byte for byte, and a one-byte change in one output found and shown.

  test_snapshot.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import textwrap

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE, "tools", "snapshot.py")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import snapshot  # noqa: E402

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, ("\n" + detail) if detail else ""))


def masked(form, text):
    m = snapshot.Masker(form)
    return b"".join(m.line(line) for line in text.encode().splitlines(keepends=True)).decode()


# ------------------------------------------------------------------------------ masks

MASKS = [
    ("analyze",
     "Total Time Decoding: 0.016 secs\n\tTime to Decode: 0.0003 secs\nTotal Frames: 36\n",
     "Total Time Decoding: <time>\n\tTime to Decode: <time>\nTotal Frames: 36\n"),
    ("text",
     "  decode_time                      0.000375\n      decode_time_mean             -\n"
     "  decode_pictures_per_second       48000.0\n  bit_rate                         121385\n",
     "  decode_time                      <time>\n      decode_time_mean             -\n"
     "  decode_pictures_per_second       <time>\n  bit_rate                         121385\n"),
    # The picture table: the time column wherever it stands, a time of 10 ms or more as well.
    ("text",
     "  coded status  err  time_ms  decode_s\n"
     "      0 decoded    0    0.109     0.000\n"
     "      1 decoded    0   10.250     0.033\n"
     "      2 skipped    0        -     0.066\n"
     "\n  decode_s 0.5\n",
     "  coded status  err  time_ms  decode_s\n"
     "      0 decoded    0 <time>     0.000\n"
     "      1 decoded    0 <time>     0.033\n"
     "      2 skipped    0        -     0.066\n"
     "\n  decode_s 0.5\n"),
    ("csv",
     "coded,decode_time,pts_time,user_data\n0,0.000061,0.100100,\"a,b\"\n1,,0.2,x\n\nkind,message\nx,1.5\n",
     "coded,decode_time,pts_time,user_data\n0,<time>,0.100100,\"a,b\"\n1,,0.2,x\n\nkind,message\nx,1.5\n"),
    ("json",
     '{"decode_time":0.000330,"decode_time_mean":null,"pts_time":0.1,"decode_pictures_per_second":5e4}\n',
     '{"decode_time":<time>,"decode_time_mean":null,"pts_time":0.1,"decode_pictures_per_second":<time>}\n'),
    ("batch-csv",
     "path,size,mtime,status,seconds\ninputs/a.m1v,12,2027-01-05T03:43:10.16Z,clean,0.000309\n",
     "path,size,mtime,status,seconds\ninputs/a.m1v,12,<time>,clean,<time>\n"),
    ("batch-json",
     '{"path":"inputs/a.m1v","mtime":"2027-01-05T03:24:53.04Z","status":"clean","seconds":0.000877}\n',
     '{"path":"inputs/a.m1v","mtime":<time>,"status":"clean","seconds":<time>}\n'),
]
for form, given, expected in MASKS:
    got = masked(form, given)
    check("mask %s" % form, got == expected, "got:\n%s\nexpected:\n%s" % (got, expected))

check("thread counts masked within one snapshot",
      snapshot.thread_neutral(b'x,"decoding":{"threads":7,"gops_parallel":2},"errors":0') ==
      b'x,"decoding":{<threads>},"errors":0')

# ------------------------------------------------------------------------------ snapshots

# Stand-ins for the three programs: each prints what it was asked, a time that differs every
# run, and (m1vinspect) a line that depends on the input's bytes.
STUB = textwrap.dedent("""\
    #!/bin/bash
    name="$(basename "$0")"
    input=""
    for a in "$@"; do [[ -f "$a" ]] && input="$a"; done
    echo "$name $*"
    [[ "$name" == m1vanalyze ]] && echo "Total Time Decoding: $RANDOM.$RANDOM secs"
    [[ "$name" == m1vinspect ]] && echo "  decode_time                      0.$RANDOM"
    [[ -n "$input" ]] && echo "bytes $(wc -c < "$input")"
    [[ -n "$input" ]] && echo "first $(head -c 4 "$input" | od -An -tx1 | tr -d ' ')"
    [[ "$name" == m1vframes && -n "$input" ]] && cp "$input" "${@: -1}"
    [[ -n "$STUB_EXTRA" ]] && eval echo "$STUB_EXTRA"
    exit $(( $(wc -c < "${input:-/dev/null}") % 3 ))
    """)


def stub_build(folder, extra=""):
    os.makedirs(folder)
    for program in snapshot.PROGRAMS:
        path = os.path.join(folder, program)
        with open(path, "w") as f:
            f.write(STUB.replace('"$STUB_EXTRA"', '"%s"' % extra) if extra and program == "m1vinspect"
                    else STUB.replace('[[ -n "$STUB_EXTRA" ]] && echo "$STUB_EXTRA"\n', ""))
        os.chmod(path, 0o755)


def run(*args):
    return subprocess.run(["/usr/bin/python3", TOOL] + list(args), capture_output=True, text=True)


with tempfile.TemporaryDirectory() as tmp:
    source = os.path.join(tmp, "source")
    os.makedirs(os.path.join(source, "tests", "data"))
    for name, data in (("a.m1v", b"\0\0\1\xb3\x0b\x00\x90\x13" + bytes(range(200))),
                       ("b.m1v", b"\0\0\1\xb3\x01\x00\x10\x13\0\0\1\xb8" + bytes(100)),
                       ("README.md", b"not a stream\n")):
        with open(os.path.join(source, "tests", "data", name), "wb") as f:
            f.write(data)
    same, changed, threaded = (os.path.join(tmp, f) for f in ("same", "changed", "threaded"))
    stub_build(same)
    stub_build(changed, extra="one byte more")
    stub_build(threaded, extra="in the order of \\$M1V_THREADS threads")
    make = ["--source", source, "--copies", "6", "--jobs", "3", "--only", "^(analyze|inspect-text|frames)$"]
    for out, build in (("a", same), ("b", same), ("c", changed), ("d", threaded)):
        r = run("make", os.path.join(tmp, out), build, *make)
        check("make %s" % out, r.returncode == 0, r.stdout + r.stderr)
    with open(os.path.join(tmp, "a", "inputs.tsv")) as f:
        inputs = f.read()
    check("the streams and six copies, not the README", inputs.count("\n") == 8 and "README" not in inputs, inputs)

    r = run("diff", os.path.join(tmp, "a"), os.path.join(tmp, "b"))
    check("two snapshots of the same programs are identical", r.returncode == 0 and "identical" in r.stdout,
          r.stdout + r.stderr)
    r = run("threads", os.path.join(tmp, "a"))
    check("the stand-ins answer the same on every thread count", r.returncode == 0, r.stdout + r.stderr)

    r = run("threads", os.path.join(tmp, "d"))
    check("an output that depends on the thread count is found", r.returncode == 1 and
          "inspect-text, threads 4, on 8 inputs" in r.stdout and "+in the order of 4 threads" in r.stdout, r.stdout)

    r = run("diff", os.path.join(tmp, "a"), os.path.join(tmp, "c"))
    check("a changed output is found", r.returncode == 1, r.stdout + r.stderr)
    check("the change is shown once, with the form, threads and inputs",
          "1 distinct differences" in r.stdout and "inspect-text, threads 1,4,7, on 8 inputs" in r.stdout and
          "+one byte more" in r.stdout and "analyze" not in r.stdout.split("distinct")[1], r.stdout)

    # A run whose exit status changes, and an input present in one snapshot only.
    index = os.path.join(tmp, "b", "index", "tests", "data", "a.m1v.tsv")
    with open(index) as f:
        lines = f.read().splitlines()
    run_name, status = lines[0].split("\t")[:2]
    lines[0] = lines[0].replace("\t%s\t" % status, "\t9\t", 1)
    with open(index, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = run("diff", os.path.join(tmp, "a"), os.path.join(tmp, "b"))
    check("a changed status is found", r.returncode == 1 and "status: %s -> 9" % status in r.stdout,
          r.stdout + r.stderr)

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("snapshot: masks, identity and differences as expected")
