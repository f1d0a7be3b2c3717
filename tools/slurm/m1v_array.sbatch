#!/bin/sh
# One shard of a file list per array task, each into its own catalogue:
#
#   sbatch --array=0-$((SHARDS - 1)) tools/slurm/m1v_array.sbatch LIST OUTDIR [BATCH COMMAND...]
#
# LIST names one file per line; OUTDIR must be on a file system every node sees. Task I of N
# analyzes the list's entries whose index modulo N is I into OUTDIR/shard-I.ndjson, with
# --resume: a task that is requeued or run again after a node failure appends only what its
# catalogue lacks. The batch command defaults to "m1vinspect --batch" (give another path, or
# options such as --check, after OUTDIR). The array must be 0..N-1 without a step.
# tools/slurm/m1v_merge.py joins the shards into one catalogue (tools/slurm/submit does both).
#SBATCH --job-name=m1v-batch
#SBATCH --cpus-per-task=1
set -eu
if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-N m1v_array.sbatch LIST OUTDIR [BATCH COMMAND...]" >&2
  exit 64
fi
list=$1
outdir=$2
shift 2
[ $# -gt 0 ] || set -- m1vinspect --batch
shard=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
shards=${SLURM_ARRAY_TASK_COUNT:?run as a job array}
status=0
"$@" --quiet --files-from "$list" --shard "$shard/$shards" --resume \
  --output "$outdir/shard-$shard.ndjson" --jobs "${SLURM_CPUS_PER_TASK:-1}" || status=$?
# 1, 2 and 3 say what the files are (damaged, not analyzable, nonconforming): the shard's
# catalogue is complete.
case $status in
  0 | 1 | 2 | 3) exit 0 ;;
  *) echo "shard $shard/$shards: the batch ended with status $status" >&2; exit "$status" ;;
esac
