#!/bin/bash
#SBATCH --job-name=dlrate
#SBATCH --ntasks=1
# One dlrate run per array task: each task is a vantage point measuring from the node it runs on.
#
#   sbatch --array=0-2 [SBATCH OPTIONS] dlrate-array.sbatch [--split] LIST OUTDIR [DLRATE OPTIONS]
#
# LIST holds the URLs, one per line (dlrate -input). Every task measures the whole list, so the
# merged report compares the same URLs from each node; with --split, task k of n measures only
# the URL lines k, k+n, k+2n... (counted from 0, blank and # lines skipped as dlrate skips them),
# so the tasks share a big list between them. Each task writes to OUTDIR (shared by all nodes):
#   JOB_TASK.events  dlrate -events         JOB_TASK.out   dlrate's standard output
#   JOB_TASK.urls    the task's URLs (--split only)
# with JOB and TASK the array's job id and the task id. dlrate's standard error goes to the task's
# Slurm output. The task ends with dlrate's exit status. DLRATE names the binary (default: dlrate
# on PATH); sbatch passes the submitting shell's environment on, so `DLRATE=... sbatch ...` works.
set -euo pipefail

fail() {
    echo "dlrate-array: $*" >&2
    exit 2
}

split=""
if [ "${1:-}" = "--split" ]; then
    split=yes
    shift
fi
[ $# -ge 2 ] || fail "usage: sbatch --array=0-N dlrate-array.sbatch [--split] LIST OUTDIR [DLRATE OPTIONS]"
list=$1 outdir=$2
shift 2
# dlrate takes its first word that is neither an option nor an option's value, and every word
# after it, as URLs: a URL among the options would make this script's own -events one. dlrate's
# switches, which take no value (`make docs` writes them from `dlrate -h`; test_docs.py checks):
switches=" 4 6 fail gzip http3 keep-going live location quiet version why "
options=("$@")
for ((i = 0; i < ${#options[@]}; i++)); do
    option=${options[i]}
    case $option in
    -events | -events=* | --events | --events=* | -input | -input=* | --input | --input=*)
        fail "$option: this script chooses the events file and the URL list itself" ;;
    -- | - | [!-]* | "")
        fail "$option: not a dlrate option; the URLs go in $list" ;;
    -*=*) ;;
    *)
        name=${option#-}
        [[ $switches == *" ${name#-} "* ]] || i=$((i + 1)) ;; # its value follows
    esac
done
if [ -z "${SLURM_ARRAY_JOB_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    fail "not an array task: submit with sbatch --array=0-N"
fi
[ -r "$list" ] || fail "cannot read the URL list $list"
mkdir -p "$outdir"
name="$outdir/${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}"

if [ -n "$split" ]; then
    # The slice is the task's rank among the array's ids, which only a contiguous array gives.
    first=${SLURM_ARRAY_TASK_MIN:?} last=${SLURM_ARRAY_TASK_MAX:?} count=${SLURM_ARRAY_TASK_COUNT:?}
    if [ $((last - first + 1)) -ne "$count" ]; then
        fail "--split needs a contiguous array such as --array=0-$((count - 1))"
    fi
    rank=$((SLURM_ARRAY_TASK_ID - first))
    LC_ALL=C awk -v n="$count" -v k="$rank" '
        { sub(/^[ \t\r]+/, ""); sub(/[ \t\r]+$/, "") }
        $0 == "" || /^#/ { next }
        { if (i++ % n == k) print }' "$list" >"$name.urls"
    if [ ! -s "$name.urls" ]; then
        rm -f "$name.urls"
        fail "task $SLURM_ARRAY_TASK_ID has no URL: the list has fewer URLs than the array has tasks"
    fi
    list=$name.urls
fi

status=0
"${DLRATE:-dlrate}" "$@" -events "$name.events" -input "$list" >"$name.out" || status=$?
echo "dlrate-array: task $SLURM_ARRAY_TASK_ID on $(hostname): dlrate exit status $status" >&2
exit "$status"
