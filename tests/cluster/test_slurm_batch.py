#!/usr/bin/python3
"""tools/slurm on a real one-node Slurm brought up here on 127.0.0.1: munged with its own key,
then slurmctld and slurmd from a generated slurm.conf (proctrack/linuxproc, task/none), all in
a scratch directory. A job array of 4 shards analyzes 60 corpus files, a dependent job merges
the shards; then one shard's catalogue is cut in the middle of a record (a task killed while
writing) and the array is run again, each task resuming its own catalogue. Both merges must
hold the records of one local m1vinspect --batch run over the same list, each file once.

    test_slurm_batch.py M1VINSPECT SOURCE_DIR
Exit status 77 (skipped) when not root or Slurm and munge are not installed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

FILES = 60
SHARDS = 4
SKIP = 77


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def masked(line):
    record = json.loads(line)
    record.pop("seconds")
    return json.dumps(record, sort_keys=True)


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        fail(f"{path}: the last record has no line feed")
    return [line for line in data.split(b"\n") if line]


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    fail(f"no {what} after {seconds} s")


def main():
    inspect, source = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("the one-node Slurm runs as root", file=sys.stderr)
        return SKIP
    for command in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol"):
        if shutil.which(command) is None and not os.path.exists(f"/usr/sbin/{command}"):
            print(f"{command} is not installed (slurm-wlm, munge)", file=sys.stderr)
            return SKIP

    scratch = tempfile.mkdtemp(prefix="m1v_slurm_")
    os.chmod(scratch, 0o755)  # munged wants every directory above its socket searchable
    env = dict(os.environ, SLURM_CONF=os.path.join(scratch, "slurm.conf"))
    munge_socket = os.path.join(scratch, "munge", "socket")
    up = []
    try:
        for name in ("munge", "state", "spool", "log", "out", "corpus"):
            os.mkdir(os.path.join(scratch, name), 0o755)
        key = os.path.join(scratch, "munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        subprocess.run(["munged", f"--key-file={key}", f"--socket={munge_socket}",
                        f"--pid-file={scratch}/munge/pid", f"--log-file={scratch}/munge/log",
                        f"--seed-file={scratch}/munge/seed"], check=True)
        up.append("munged")

        node = socket.gethostname().split(".")[0]
        with open(env["SLURM_CONF"], "w") as f:
            f.write(f"""ClusterName=m1vtest
SlurmctldHost={node}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={munge_socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={scratch}/state
SlurmdSpoolDir={scratch}/spool
SlurmctldPidFile={scratch}/slurmctld.pid
SlurmdPidFile={scratch}/slurmd.pid
SlurmctldLogFile={scratch}/log/slurmctld.log
SlurmdLogFile={scratch}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1,sched_min_interval=100000
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
InactiveLimit=0
KillWait=5
Waittime=0
NodeName={node} NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes={node} Default=YES MaxTime=INFINITE State=UP
""")
        started = time.monotonic()
        subprocess.run(["slurmctld", "-i"], env=env, check=True)
        up.append("slurmctld")
        subprocess.run(["slurmd", "-N", node], env=env, check=True)
        up.append("slurmd")

        def node_idle():
            done = subprocess.run(["sinfo", "-h", "-o", "%t"], env=env, capture_output=True, text=True)
            return done.returncode == 0 and done.stdout.strip() == "idle"
        wait_for("idle node", node_idle, 60)
        print(f"Slurm: one node up and idle in {time.monotonic() - started:.1f} s")

        data = os.path.join(source, "tests", "data")
        streams = sorted(os.path.join(data, n) for n in os.listdir(data) if n.endswith(".m1v"))
        paths = []
        for i in range(FILES):
            path = os.path.join(scratch, "corpus", f"{i:03d}_{os.path.basename(streams[i % len(streams)])}")
            shutil.copyfile(streams[i % len(streams)], path)
            paths.append(path)
        with open(os.path.join(scratch, "corpus", "notes.txt"), "w") as f:
            f.write("not a stream\n")
        paths.append(os.path.join(scratch, "corpus", "notes.txt"))
        file_list = os.path.join(scratch, "files")
        with open(file_list, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        local = os.path.join(scratch, "local.ndjson")
        subprocess.run([inspect, "--batch", "--quiet", "--files-from", file_list, "--output", local])
        expected = sorted(masked(line) for line in records(local))

        outdir = os.path.join(scratch, "out")
        submit = os.path.join(source, "tools", "slurm", "submit")

        def run_and_merge(round_name):
            done = subprocess.run([submit, file_list, outdir, str(SHARDS), inspect, "--batch"], env=env, cwd=scratch,
                                  capture_output=True, text=True)
            if done.returncode != 0:
                fail(f"submit: {done.stderr}")
            array, merge = done.stdout.split()

            def merged():
                state = subprocess.run(["scontrol", "-o", "show", "job", merge], env=env, capture_output=True,
                                       text=True).stdout
                return "JobState=COMPLETED" in state or "JobState=FAILED" in state
            wait_for(f"merge job {merge}", merged, 120)
            state = subprocess.run(["scontrol", "-o", "show", "job", merge], env=env, capture_output=True,
                                   text=True).stdout
            if "JobState=COMPLETED" not in state:
                with open(os.path.join(outdir, "merge.log")) as f:
                    fail(f"{round_name}: the merge job failed: {f.read()}")
            lines = records(os.path.join(outdir, "catalogue.ndjson"))
            merged_paths = [os.fsencode(json.loads(line)["path"]) for line in lines]
            if len(merged_paths) != len(set(merged_paths)):
                fail(f"{round_name}: a file has two records")
            if sorted(masked(line) for line in lines) != expected:
                fail(f"{round_name}: the merged records differ from the local batch's")
            per_shard = [len(records(os.path.join(outdir, f"shard-{i}.ndjson"))) for i in range(SHARDS)]
            print(f"Slurm {round_name}: array {array} of {SHARDS} shards {per_shard}, merge {merge}: "
                  f"{len(lines)} records, each file once, equal to the local batch's")
            return per_shard

        first = run_and_merge("first run")
        # A task killed while writing: its catalogue ends in the middle of a record.
        shard = os.path.join(outdir, "shard-1.ndjson")
        with open(shard, "rb") as f:
            data = f.read()
        lines = data.split(b"\n")
        keep = len(lines) // 2
        cut = b"\n".join(lines[:keep]) + b"\n" + lines[keep][: len(lines[keep]) // 2]
        with open(shard, "wb") as f:
            f.write(cut)
        second = run_and_merge("after a cut shard, resumed")
        if second != first:
            fail(f"the resumed shards hold {second} records, the first run's {first}")
        return 0
    finally:
        if "slurmctld" in up:
            subprocess.run(["scontrol", "shutdown"], env=env, capture_output=True)
        for name in ("slurmd.pid", "slurmctld.pid"):
            pid_file = os.path.join(scratch, name)
            for _ in range(100):
                if not os.path.exists(pid_file):
                    break
                try:
                    with open(pid_file) as f:
                        os.kill(int(f.read().strip()), 0)
                except (OSError, ValueError):
                    break
                time.sleep(0.1)
        if "munged" in up:
            subprocess.run(["munged", "-s", f"--socket={munge_socket}"], capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
