#!/usr/bin/env bash
# A one-node Slurm of its own (Debian's slurm-wlm and munge, every file and socket in a scratch
# directory, nothing on the machine's own configuration) runs `s3cev40 test` over the project's
# scenarios as a job array of three shards; their JUnit reports together must hold the same
# testcases with the same results as one local run.
#   tests/slurm/slurm_suite_test.sh S3CEV40 FIRMWARE_ELF
# Needs root (slurmd runs the jobs as the submitting user; munged and the daemons as root).
set -euo pipefail

s3cev40=$(realpath "$1")
firmware=$(realpath "$2")
repo=$(realpath "$(dirname "$0")/../..")
scenarios="$repo/tests/scenarios"
shards=3

for tool in munged mungekey slurmctld slurmd sbatch sinfo; do
  command -v "$tool" >/dev/null || { echo "slurm test: $tool is missing (scripts/setup --slurm)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/slurm-suite.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# munge, with a key and a socket of its own.
mkdir -p "$work/munge"
chmod 700 "$work/munge"
mungekey --create --keyfile "$work/munge/munge.key" --force
munged --foreground --force --key-file "$work/munge/munge.key" --socket "$work/munge/socket" \
  --pid-file "$work/munge/munged.pid" --log-file "$work/munge/munged.log" \
  --seed-file "$work/munge/seed" >/dev/null 2>&1 &
pids+=($!)

host=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=suite
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$((20000 + RANDOM % 20000))
SlurmdPort=$((40000 + RANDOM % 20000))
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=suite Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
mkdir -p "$work/state" "$work/spool"
for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done

slurmctld -D -i >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  sinfo -h -o %T 2>/dev/null | grep -qx idle && break
  sleep 0.2
done
if ! sinfo -h -o %T 2>/dev/null | grep -qx idle; then
  echo "slurm test: the node did not come up" >&2
  tail -n 20 "$work"/slurmctld.log "$work"/slurmd.log >&2 || true
  exit 1
fi

# The job array, as the README shows it.
cat >"$work/suite.sh" <<JOB
#!/bin/sh
#SBATCH --array=1-$shards
#SBATCH --cpus-per-task=2
#SBATCH --output=$work/suite-%a.log
exec "$s3cev40" test "$firmware" --scenario "$scenarios" --jobs "\$SLURM_CPUS_PER_TASK" \\
  --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT" --junit "$work/junit-\$SLURM_ARRAY_TASK_ID.xml"
JOB
(cd "$work" && timeout 600 sbatch --wait --chdir="$repo" "$work/suite.sh")

"$s3cev40" test "$firmware" --scenario "$scenarios" --jobs 4 --junit "$work/local.xml" >"$work/local.log"

/usr/bin/python3 - "$work" "$shards" <<'PY'
import pathlib, sys
import junitparser

work, shards = pathlib.Path(sys.argv[1]), int(sys.argv[2])

def results(path):
    out = []
    for suite in junitparser.JUnitXml.fromfile(str(path)):
        for case in suite:
            out.append((suite.name, case.name, case.is_passed))
    return out

local = sorted(results(work / "local.xml"))
sharded = sorted(r for k in range(1, shards + 1) for r in results(work / f"junit-{k}.xml"))
for k in range(1, shards + 1):
    print((work / f"suite-{k}.log").read_text().splitlines()[-1], f"(shard {k}/{shards})")
if sharded != local:
    sys.exit(f"the shards' reports differ from the local run's:\n{sharded}\n{local}")
print(f"{len(local)} runs, the same in {shards} shards through sbatch --array as in one local run")
PY
