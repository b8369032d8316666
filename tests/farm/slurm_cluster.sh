# A single-node Slurm cluster of its own, for tests: munged with its own key
# and socket, slurmctld and slurmd on 127.0.0.1 at free unprivileged ports,
# every file (configuration, state, spool, logs) in one scratch folder. No
# system service or file is touched; the commands find the cluster through
# SLURM_CONF. Source this file, then:
#
#   cluster_start SCRATCH CPUS   # starts it; status 77 (with the reason on
#                                # stderr) when the daemons cannot start
#   cluster_stop                 # stops every daemon it started (also on exit)
#   cluster_wait_idle SECONDS    # the node takes work
#
# Works as root (as CI runs) and as an ordinary user: the daemons run as
# whoever starts them.

cluster_pids=()
cluster_dir=

cluster_log() { echo "slurm cluster: $*" >&2; }

# A TCP port nothing uses (from /proc/net/tcp*, so no tool is needed), from
# a range few services use, other than those given.
cluster_free_port() {
    local used port
    used=" $*"
    for port in $(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
        used+=" $((16#$port))"
    done
    used+=" "
    for _ in $(seq 200); do
        port=$((20000 + RANDOM % 40000))
        [[ $used == *" $port "* ]] || { echo "$port"; return 0; }
    done
    return 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
cluster_poll() {
    local tenths=$1
    shift
    local i
    for ((i = 0; i < tenths; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

cluster_alive() { kill -0 "$1" 2>/dev/null; }

cluster_write_config() {
    local dir=$1 cpus=$2 user=$3 ctld_port=$4 slurmd_port=$5
    cat >"$dir/slurm.conf" <<CONF
ClusterName=kevratest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket,cred_expire=5
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
ReturnToService=2
SlurmdParameters=config_overrides
MailProg=/bin/true
JobRequeue=1
InactiveLimit=0
KillWait=5
MinJobAge=300
MessageTimeout=20
SlurmctldTimeout=30
SlurmdTimeout=60
NodeName=kevra1 NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$cpus State=UNKNOWN
PartitionName=kevra Nodes=kevra1 Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
CONF
    : >"$dir/plugstack.conf"
}

cluster_start() {
    local dir=$1 cpus=$2
    local tool
    for tool in munged slurmctld slurmd sbatch scontrol sinfo squeue scancel; do
        if ! command -v "$tool" >/dev/null 2>&1 && [[ ! -x /usr/sbin/$tool ]]; then
            cluster_log "$tool is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
            return 77
        fi
    done
    PATH=$PATH:/usr/sbin
    cluster_dir=$dir
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" || return 1
    chmod 700 "$dir" "$dir/munge"
    local user
    user=$(id -un)

    # munge: a key of its own (1 KiB of random bytes), owned by us, unreadable to others.
    head -c 1024 /dev/urandom >"$dir/munge/key" && chmod 400 "$dir/munge/key" || return 1
    munged --foreground --force --socket="$dir/munge/socket" --key-file="$dir/munge/key" \
        --pid-file="$dir/munge/pid" --log-file="$dir/munge/log" --seed-file="$dir/munge/seed" \
        >"$dir/munge/stdout" 2>&1 &
    cluster_pids+=($!)
    if ! cluster_poll 50 test -S "$dir/munge/socket"; then
        cluster_log "munged did not start: $(tail -n 3 "$dir/munge/log" "$dir/munge/stdout" 2>/dev/null | tr '\n' ' ')"
        return 77
    fi

    # Ports: free ones, and again if a daemon loses a race for its port.
    local attempt ctld_port slurmd_port
    for attempt in 1 2 3; do
        ctld_port=$(cluster_free_port)
        slurmd_port=$(cluster_free_port "$ctld_port")
        cluster_write_config "$dir" "$cpus" "$user" "$ctld_port" "$slurmd_port"
        export SLURM_CONF=$dir/slurm.conf
        slurmctld -D -i -f "$SLURM_CONF" >"$dir/slurmctld.stdout" 2>&1 &
        local ctld=$!
        cluster_pids+=($ctld)
        if cluster_poll 100 scontrol ping && scontrol ping 2>/dev/null | grep -q UP; then
            slurmd -D -N kevra1 -f "$SLURM_CONF" >"$dir/slurmd.stdout" 2>&1 &
            local slurmd_pid=$!
            cluster_pids+=($slurmd_pid)
            if cluster_wait_idle 15; then return 0; fi
            cluster_alive "$slurmd_pid" && kill "$slurmd_pid" 2>/dev/null
            wait "$slurmd_pid" 2>/dev/null
        fi
        cluster_alive "$ctld" && kill "$ctld" 2>/dev/null
        wait "$ctld" 2>/dev/null
        rm -rf "$dir/state"/* "$dir/spool"/*
        cluster_log "attempt $attempt: the daemons did not come up: $(tail -n 2 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null | tr '\n' ' ')"
    done
    cluster_log "slurmctld and slurmd cannot start here (logs in $dir)"
    return 77
}

# The node is idle (takes work) within $1 seconds.
cluster_wait_idle() {
    local tenths=$(($1 * 10))
    cluster_poll "$tenths" bash -c 'sinfo -h -N -o "%t" 2>/dev/null | grep -qx idle'
}

cluster_stop() {
    local pid i
    if [[ -n ${SLURM_CONF:-} && -f ${SLURM_CONF:-} ]]; then
        timeout 5 scancel --quiet --user="$(id -un)" >/dev/null 2>&1 || true
    fi
    # Daemons last started stop first: slurmd, slurmctld, then munged.
    for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do
        pid=${cluster_pids[i]}
        cluster_alive "$pid" && kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${cluster_pids[@]}"; do
        for _ in $(seq 50); do cluster_alive "$pid" || break; sleep 0.1; done
        cluster_alive "$pid" && kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    cluster_pids=()
}
