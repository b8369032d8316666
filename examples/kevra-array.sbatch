#!/bin/bash
#SBATCH --job-name=kevra
#SBATCH --cpus-per-task=4
#SBATCH --requeue
#
# Renders one chunk of a shot per Slurm array task with kevra. Every chunk's
# frames are the very files a single run over the whole shot writes, and a
# re-queued task keeps the frames it finished and renders the rest.
#
#   sbatch --array=0-TASKS kevra-array.sbatch FIRST-LAST CHUNK INPUT -o OUTPUT [kevra options]
#
# FIRST-LAST is the whole shot, CHUNK the frames per task; task N renders
# frames FIRST + N*CHUNK to FIRST + (N+1)*CHUNK - 1 (up to LAST), so a
# 1001-1100 shot in chunks of 10 is --array=0-9. Everything after CHUNK goes
# to `kevra render` as it stands, for example
#
#   sbatch --array=0-3 kevra-array.sbatch 1001-1048 12 'plates/sh010.%04d.exr' \
#       -o 'renders/sh010.%04d.exr' --kevra 0@1001,40@1048
#
# The task takes as many frames at once as the CPUs Slurm gives it
# (--cpus-per-task, above or on sbatch's command line); KEVRA names the
# kevra to run (default: the one on PATH).
set -euo pipefail

if (($# < 3)) || [[ ! $1 =~ ^[0-9]+-[0-9]+$ ]] || [[ ! $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: sbatch --array=0-TASKS $0 FIRST-LAST CHUNK INPUT -o OUTPUT [kevra options]" >&2
    exit 2
fi
if [[ -z ${SLURM_ARRAY_TASK_ID:-} ]]; then
    echo "$0: submit this with sbatch --array=0-TASKS (SLURM_ARRAY_TASK_ID is not set)" >&2
    exit 2
fi
shot=$1 chunk=$2
shift 2
first=${shot%-*} last=${shot#*-}
start=$((first + SLURM_ARRAY_TASK_ID * chunk))
end=$((start + chunk - 1))
((end > last)) && end=$last
if ((start > last)); then
    echo "task $SLURM_ARRAY_TASK_ID: no frames left in the shot $shot" >&2
    exit 0
fi
exec "${KEVRA:-kevra}" render "$@" --shot "$shot" --frames "$start-$end" --skip-existing --quiet
