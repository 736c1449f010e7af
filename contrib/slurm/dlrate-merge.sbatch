#!/bin/bash
#SBATCH --job-name=dlrate-merge
#SBATCH --ntasks=1
# The report of a dlrate-array.sbatch job: its runs merged into one measurement from several places.
#
#   sbatch --dependency=afterany:JOB dlrate-merge.sbatch OUTDIR JOB [DLRATE-REPORT OPTIONS]
#
# Reads OUTDIR/JOB_*.events (in task order) and writes OUTDIR/JOB.report, the output of
# `dlrate-report --merge [OPTIONS]` (the table; --json or --csv choose records; --html FILE adds
# a page). The job ends with `dlrate-report --check`'s status: 0 when every task's run finished
# and every transfer was ok, 1 (the reason in this job's Slurm output) otherwise; 2 when there is
# nothing to merge. afterany rather than afterok: a failed task is what the report is for.
# DLRATE_REPORT names the binary (default: dlrate-report on PATH).
set -euo pipefail

fail() {
    echo "dlrate-merge: $*" >&2
    exit 2
}

[ $# -ge 2 ] || fail "usage: sbatch --dependency=afterany:JOB dlrate-merge.sbatch OUTDIR JOB [DLRATE-REPORT OPTIONS]"
# As sbatch --parsable prints it: on a federation "JOB;CLUSTER".
outdir=$1 job=${2%%;*}
shift 2
report=${DLRATE_REPORT:-dlrate-report}

# Task order (JOB_2 before JOB_10), whatever the shell's collation.
runs=()
while IFS= read -r file; do
    runs+=("$outdir/$file")
done < <(find "$outdir" -maxdepth 1 -name "${job}_*.events" -printf '%f\n' | LC_ALL=C sort -t_ -k2,2n)
[ ${#runs[@]} -gt 0 ] || fail "no ${job}_*.events in $outdir"

status=0
"$report" --merge "$@" "${runs[@]}" >"$outdir/$job.report" || status=$?
if [ $status -ne 0 ]; then
    echo "dlrate-merge: dlrate-report --merge ended with exit status $status" >&2
    exit $status
fi
"$report" --check "${runs[@]}"
