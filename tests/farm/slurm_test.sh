#!/bin/bash
# A keyed 48-frame shot rendered on a real Slurm cluster (single node, its
# own daemons on 127.0.0.1, see slurm_cluster.sh) as an array job of 4 tasks
# through the shipped job script: all 48 frames must be byte-identical to a
# single run's. Then one frame is deleted and its task re-queued: it renders
# that frame alone and leaves the others as they are.
#
#   tests/farm/slurm_test.sh KEVRA JOB_SCRIPT [SCRATCH]
#
# Exits 77 (ctest's skip) only when the daemons cannot start here.
set -uo pipefail

kevra=$(realpath "$1")
job_script=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/kevra-slurm.XXXXXX")
# shellcheck source=slurm_cluster.sh
source "$here/slurm_cluster.sh"

finish() {
    local status=$?
    cluster_stop
    if ((status == 77)) || { ((status == 0)) && [[ -z ${KEEP_SCRATCH:-} ]]; }; then
        rm -rf "$scratch"
    else
        echo "the cluster's logs and the frames stay in $scratch" >&2
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Seconds since a time taken from $EPOCHREALTIME, to a tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

started=$EPOCHREALTIME
cluster_start "$scratch/cluster" 4
status=$?
if ((status == 77)); then
    echo "SKIP: the Slurm daemons cannot start on this machine (see above)"
    exit 77
fi
((status == 0)) || fail "the cluster could not be set up in $scratch/cluster"
echo "cluster up in $(since "$started") s"

# Every task of the job has left the queue; then each one's state and exit code.
wait_for_job() {
    local job=$1 tenths=$2 i
    for ((i = 0; i < tenths; i++)); do
        [[ -z $(squeue -h -j "$job" -o %i 2>/dev/null) ]] && break
        sleep 0.1
    done
    [[ -z $(squeue -h -j "$job" -o %i 2>/dev/null) ]] || fail "job $job did not finish in $((tenths / 10)) s"
    local bad
    bad=$(scontrol -o show job "$job" | grep -v 'JobState=COMPLETED .*ExitCode=0:0' | grep -o 'JobId=[0-9]* ArrayJobId=[0-9]* ArrayTaskId=[0-9]*\|JobState=[A-Z_]*\|ExitCode=[0-9:]*' | tr '\n' ' ')
    [[ -z $bad ]] || fail "job $job: tasks that did not complete: $bad (logs in $scratch/work/log)"
}

work=$scratch/work
mkdir -p "$work/in" "$work/log"
cd "$work" || fail "no $work"
keys=(--kevra -30@1001,70@1048 --height 100@1001,-80@1030 --stretching on@1001,off@1024 --floor 50%,80%)
# The shot's frames, each its own: a lean over the test card, numbered from 1001.
"$kevra" card -o card.png --size 96x72 || fail "kevra card"
"$kevra" render card.png -o 'in/f.%04d.png' --frames 48 --first-out 1001 --keep-size --kevra 0@0,25@47 -q ||
    fail "the input frames could not be made"
"$kevra" render 'in/f.%04d.png' -o 'single/f.%04d.png' "${keys[@]}" -q || fail "the single run failed"
(($(ls single | wc -l) == 48)) || fail "the single run wrote $(ls single | wc -l) frames, not 48"

submitted=$EPOCHREALTIME
job=$(KEVRA=$kevra sbatch --parsable --array=0-3 --cpus-per-task=1 --chdir="$work" -o "$work/log/task-%a.log" \
    "$job_script" 1001-1048 12 'in/f.%04d.png' -o 'farm/f.%04d.png' "${keys[@]}") || fail "sbatch refused the job"
wait_for_job "$job" 600
echo "array job of 4 tasks done in $(since "$submitted") s"
for n in $(seq 1001 1048); do
    cmp -s "single/f.$n.png" "farm/f.$n.png" || fail "frame $n of the array job differs from the single run's"
done
(($(ls farm | wc -l) == 48)) || fail "the array job wrote $(ls farm | wc -l) files, not 48"
echo "all 48 frames of the array job are the single run's, byte for byte"

# Task 1 renders 1013-1024: its other frames must stay the very files they are.
rm farm/f.1017.png
declare -A before
for n in $(seq 1001 1048); do [[ $n == 1017 ]] || before[$n]=$(stat -c '%i %Y' "farm/f.$n.png"); done
requeued=$EPOCHREALTIME
scontrol requeue "${job}_1" || fail "scontrol requeue ${job}_1 failed"
wait_for_job "$job" 600
echo "re-queued task done in $(since "$requeued") s"
cmp -s single/f.1017.png farm/f.1017.png || fail "the re-queued task did not render frame 1017 as the single run did"
for n in "${!before[@]}"; do
    [[ $(stat -c '%i %Y' "farm/f.$n.png") == "${before[$n]}" ]] || fail "the re-queued task rewrote frame $n"
done
echo "the re-queued task rendered frame 1017 alone"
echo "PASS in $(since "$started") s"
