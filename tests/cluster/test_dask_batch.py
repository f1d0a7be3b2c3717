#!/usr/bin/python3
"""tools/m1v_dask.py on a real Dask cluster: a scheduler and two workers with nannies, started
with python3-distributed's own commands on 127.0.0.1, 200 corpus files (copies of the test
streams under distinct names), one worker killed with its nanny while it runs tasks. Every file
must be in the catalogue exactly once, the tasks the dead worker held must have run again on
the other one, and the records must be those of one local m1vinspect --batch run over the same list,
the analysis times aside.

    test_dask_batch.py M1VINSPECT SOURCE_DIR
Exit status 77 (skipped) when python3-distributed is not installed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FILES = 200
SKIP = 77


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def masked(line):
    record = json.loads(line)
    record.pop("seconds")
    return json.dumps(record, sort_keys=True)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    fail(f"no {what} after {seconds} s")


def read_trace(path):
    events = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3:
                    events.append((fields[0], int(fields[1]), fields[2]))
    return events


def start(command, log, scratch):
    # Each in its own session, so that a worker is killed with its nanny and the tasks' children.
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=scratch, start_new_session=True)


def main():
    inspect, source = sys.argv[1], sys.argv[2]
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("python3-distributed is not installed", file=sys.stderr)
        return SKIP
    for command in ("dask-scheduler", "dask-worker"):
        if shutil.which(command) is None:
            print(f"{command} is not installed", file=sys.stderr)
            return SKIP

    scratch = tempfile.mkdtemp(prefix="m1v_dask_")
    processes = []
    try:
        data = os.path.join(source, "tests", "data")
        streams = sorted(os.path.join(data, n) for n in os.listdir(data) if n.endswith(".m1v"))
        corpus = os.path.join(scratch, "corpus")
        os.mkdir(corpus)
        paths = []
        for i in range(FILES):
            path = os.path.join(corpus, f"{i:03d}_{os.path.basename(streams[i % len(streams)])}")
            shutil.copyfile(streams[i % len(streams)], path)
            paths.append(path)
        file_list = os.path.join(scratch, "files")
        with open(file_list, "w") as f:
            f.write("".join(p + "\n" for p in paths))

        local = os.path.join(scratch, "local.ndjson")
        status = subprocess.run([inspect, "--batch", "--quiet", "--files-from", file_list,
                                 "--output", local]).returncode
        if status not in (0, 1, 2, 3):
            fail(f"the local batch ended with status {status}")

        # Each task waits a little before it runs the batch, so that the worker killed midway
        # holds tasks in flight.
        program = os.path.join(scratch, "slow-batch")
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nsleep 0.05\nexec {inspect} --batch \"$@\"\n")
        os.chmod(program, 0o755)

        log = open(os.path.join(scratch, "cluster.log"), "wb")
        scheduler_file = os.path.join(scratch, "scheduler.json")
        quiet = ["--dashboard-address", "127.0.0.1:0", "--no-dashboard"]
        processes.append(start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", *quiet,
                                "--scheduler-file", scheduler_file], log, scratch))
        wait_for("scheduler file", lambda: os.path.exists(scheduler_file) and os.path.getsize(scheduler_file) > 0, 60)
        time.sleep(0.2)
        with open(scheduler_file) as f:
            address = json.load(f)["address"]
        workers = {}
        for name in ("victim", "survivor"):
            workers[name] = start(["dask-worker", "--nanny", "--nthreads", "2", "--host", "127.0.0.1", *quiet,
                                   "--name", name, "--scheduler-file", scheduler_file], log, scratch)
            processes.append(workers[name])

        from distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)

        catalogue = os.path.join(scratch, "dask.ndjson")
        trace = os.path.join(scratch, "trace")
        tool = subprocess.Popen(["/usr/bin/python3", os.path.join(source, "tools", "m1v_dask.py"),
                                 "--scheduler", address, "--program", program, "--chunk", "1",
                                 "--trace", trace, "--output", catalogue, file_list],
                                stderr=subprocess.PIPE, cwd=scratch)

        def records_written():
            try:
                with open(catalogue, "rb") as f:
                    return f.read().count(b"\n")
            except OSError:
                return 0

        def victim_busy():
            events = read_trace(trace)
            done = {(c, w) for e, c, w in events if e == "done"}
            return any(e == "started" and w == "victim" and (c, w) not in done for e, c, w in events)

        # Midway: a third of the records out and the victim inside a task.
        wait_for("third of the records", lambda: records_written() >= FILES // 3, 120)
        wait_for("task in flight on the victim", victim_busy, 60)
        os.killpg(workers["victim"].pid, signal.SIGKILL)
        workers["victim"].wait()
        at_kill = records_written()

        try:
            _, errors = tool.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            tool.kill()
            fail("m1v_dask did not finish within 300 s of the kill")
        sys.stderr.write(errors.decode(errors="replace"))
        if tool.returncode not in (0, 1, 2, 3):
            fail(f"m1v_dask ended with status {tool.returncode}")

        with open(catalogue, "rb") as f:
            lines = f.read().split(b"\n")
        if lines[-1] != b"":
            fail("the catalogue's last record has no line feed")
        lines = lines[:-1]
        dask_paths = [os.fsencode(json.loads(line)["path"]) for line in lines]
        duplicates = len(dask_paths) - len(set(dask_paths))
        if duplicates:
            fail(f"{duplicates} files have more than one record")
        if set(dask_paths) != {os.fsencode(p) for p in paths}:
            fail("the catalogue's files are not the list's")
        with open(local, "rb") as f:
            local_records = sorted(masked(line) for line in f.read().split(b"\n") if line)
        if sorted(masked(line) for line in lines) != local_records:
            fail("the records differ from the local batch's")

        events = read_trace(trace)
        done_by = {}
        for event, chunk, worker in events:
            if event == "done":
                if chunk in done_by:
                    fail(f"chunk {chunk} has two results")
                done_by[chunk] = worker
        started_on_victim = {c for e, c, w in events if e == "started" and w == "victim"}
        lost = sorted(c for c in started_on_victim if done_by.get(c) != "victim")
        if not lost:
            fail("no task was lost with the victim")
        rerun = [c for c in lost if done_by.get(c) == "survivor" and ("started", c, "survivor") in events]
        if rerun != lost:
            fail(f"lost tasks {sorted(set(lost) - set(rerun))} did not run again on the survivor")
        print(f"Dask: {FILES} files submitted as {FILES} tasks to 2 workers; victim killed with its nanny "
              f"after {at_kill} records; {len(lost)} tasks it held ran again on the survivor "
              f"({sum(1 for w in done_by.values() if w == 'victim')} finished on the victim); "
              f"{len(lines)} records written, duplicates {duplicates}; records equal to the local batch's")
        return 0
    finally:
        for process in processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
