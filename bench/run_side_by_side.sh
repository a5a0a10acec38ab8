#!/usr/bin/env bash
# bench/run_side_by_side.sh - ondrel-ftpd (one or more builds) and the four anchor servers
# (vsftpd, pure-ftpd, proftpd, pyftpdlib, through the shared anchors.sh) measured one after
# the other in one session by the same FTP load harness (ftpbench.py) with the same
# arguments, then one table of every test with ours against the best peer, a table of server
# CPU per unit of work and the machine's load per phase (side_by_side_table.py).
# Must run as root: anchors.sh switches users and unpacks the anchors' packages, and each
# ondrel-ftpd runs in a network namespace of its own.
#
#   bench/run_side_by_side.sh [--runs 3] [--rounds 1]
#       [--servers vsftpd,pure-ftpd,proftpd,pyftpdlib|none] [--ondrel LABEL=PATH ...] [--build build-bench] [--no-build] [--out DIR]
#       [--python-host 'LABEL=SCRIPT [ARGS]' ...] [--python /usr/bin/python3] [--python-path DIR]
#       [--server-cpus 0-2] [--client-cpus 3-5] [--port 2131] [--anchor-port 2141]
#       [--harness DIR] [--phase-limit 1500] [--load-interval 5] [--pause 5] [--no-listing]
#       [--tls] [-- EXTRA HARNESS ARGS]
#
# Without --ondrel it builds this tree (Release, in --build) and measures its ondrel-ftpd.
# Each --ondrel LABEL=PATH names an ondrel-ftpd binary to measure instead (give it twice for
# before and after); LABEL heads its column. Each --python-host 'LABEL=SCRIPT [ARGS]' adds a
# Python host on the ondrel module (bench/python_host.py), measured after the ondrel-ftpd
# builds: started as `--python SCRIPT ARGS --port P --root R --user ftpbench:ftpbench --quiet`
# with PYTHONPATH=--python-path (default BUILD/python, where the build puts the module);
# TLS sessions leave it out. ondrel-ftpd listens on every interface, so it
# runs with its client inside a new network namespace that has only the loopback device.
# The anchors listen on 127.0.0.1 only. Servers run on --server-cpus, the harness on
# --client-cpus. --rounds N repeats the whole sequence N times and pools each server's runs.
# Every phase has a time limit; servers are stopped by their PID (TERM, then KILL).
# --tls measures explicit TLS: the harness runs with --tls, ondrel-ftpd with --tls-cert,
# --tls-key and --tls-required, vsftpd in anchors.sh's TLS mode, all with one self-signed
# certificate made for the session; anchors without a TLS config are skipped.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/.." && pwd)"

# ---------------------------------------------------------------- inside the namespace
# Re-entered through unshare as: run_side_by_side.sh --inside [EXTRA HARNESS ARGS...],
# with the rest in SBS_* variables. Starts one ondrel-ftpd, runs the harness against it.
if [ "${1:-}" = "--inside" ]; then
  shift
  ip link set lo up
  ulimit -n "$(ulimit -Hn)" || true
  TLS_ARGS=()
  [ -z "${SBS_TLS_CERT:-}" ] || TLS_ARGS=(--tls-cert "$SBS_TLS_CERT" --tls-key "$SBS_TLS_KEY" --tls-required)
  if [ -n "${SBS_PYTHON_HOST:-}" ]; then
    # A Python host: the interpreter runs SCRIPT [ARGS], the words of SBS_PYTHON_HOST, with
    # the account in plain text, as a Python server's in-memory authorizer holds it.
    read -r -a PYTHON_HOST <<< "$SBS_PYTHON_HOST"
    PYTHONPATH="$SBS_PYTHONPATH" taskset -c "$SBS_SERVER_CPUS" "$SBS_PYTHON" "${PYTHON_HOST[@]}" \
      --port "$SBS_PORT" --root "$SBS_ROOT" --user ftpbench:ftpbench --quiet \
      > "$SBS_RUN/server.log" 2>&1 &
  else
    taskset -c "$SBS_SERVER_CPUS" "$SBS_FTPD" --port "$SBS_PORT" --root "$SBS_ROOT" \
      --users "$SBS_USERS" --quiet "${TLS_ARGS[@]}" > "$SBS_RUN/server.log" 2>&1 &
  fi
  SERVER_PID=$!  # taskset execs the server (or its interpreter), so this is its PID
  stop_server() {
    kill -0 "$SERVER_PID" 2> /dev/null || return 0
    kill -TERM "$SERVER_PID" 2> /dev/null || true
    for _ in $(seq 50); do kill -0 "$SERVER_PID" 2> /dev/null || break; sleep 0.1; done
    if kill -0 "$SERVER_PID" 2> /dev/null; then kill -KILL "$SERVER_PID" 2> /dev/null || true; fi
    wait "$SERVER_PID" 2> /dev/null || true
  }
  trap stop_server EXIT
  trap 'stop_server; exit 130' INT TERM
  listening=0
  for _ in $(seq 100); do
    kill -0 "$SERVER_PID" 2> /dev/null || break
    if ss -Hltn "sport = :$SBS_PORT" | grep -q .; then listening=1; break; fi
    sleep 0.1
  done
  if [ "$listening" != 1 ]; then
    echo "$SBS_LABEL did not come up:" >&2; cat "$SBS_RUN/server.log" >&2
    exit 1
  fi
  # How many threads the server runs with its defaults, for the summary's list of servers.
  HARNESS_TLS=()
  [ -z "${SBS_TLS_CERT:-}" ] || HARNESS_TLS=(--tls)
  awk '/^Threads:/ { print $2 }' "/proc/$SERVER_PID/status" > "$SBS_OUT.threads" || true
  set +e
  taskset -c "$SBS_CLIENT_CPUS" python3 "$SBS_HARNESS/ftpbench.py" --host 127.0.0.1 \
    --port "$SBS_PORT" --user ftpbench --password ftpbench --pid "$SERVER_PID" \
    --root "$SBS_ROOT" --runs "$SBS_RUNS" --label "$SBS_LABEL" --json "$SBS_OUT.json" "${HARNESS_TLS[@]}" "$@" \
    2> "$SBS_OUT.progress" | tee "$SBS_OUT.txt"
  rc=${PIPESTATUS[0]}
  set -e
  stop_server
  cp "$SBS_RUN/server.log" "$SBS_OUT.server.log"
  exit "$rc"
fi

# ---------------------------------------------------------------- options
RUNS=3
ROUNDS=1
SERVERS="vsftpd,pure-ftpd,proftpd,pyftpdlib"
BUILD="$REPO/build-bench"
DO_BUILD=1
OUT=""
PORT=2131
ANCHOR_PORT=2141
HARNESS_SRC="${FTPBENCH_DIR:-/work/shared/bench}"
SERVER_CPUS=0-2
CLIENT_CPUS=3-5
PHASE_LIMIT_S=1500  # one server's whole harness run; proftpd's idle:5000 alone takes ~9 min
LISTING_LIMIT_S=300
LOAD_INTERVAL_S=5
PAUSE_S=5           # between phases, so one server's teardown does not load the next one
DO_LISTING=1
TLS=0
OURS_ENTRIES=()
PYTHON_ENTRIES=()
PYTHON=/usr/bin/python3
PYTHON_PATH=""
EXTRA=()

log() { echo "[side-by-side] $*" >&2; }
die() { echo "run_side_by_side.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2;;
    --rounds) ROUNDS="$2"; shift 2;;
    --servers) SERVERS="$2"; shift 2;;
    --ondrel) OURS_ENTRIES+=("$2"); shift 2;;
    --python-host) PYTHON_ENTRIES+=("$2"); shift 2;;
    --python) PYTHON="$2"; shift 2;;
    --python-path) PYTHON_PATH="$(realpath -m "$2")"; shift 2;;
    --build) BUILD="$(realpath -m "$2")"; shift 2;;
    --no-build) DO_BUILD=0; shift;;
    --out) OUT="$(realpath -m "$2")"; shift 2;;
    --server-cpus) SERVER_CPUS="$2"; shift 2;;
    --client-cpus) CLIENT_CPUS="$2"; shift 2;;
    --port) PORT="$2"; shift 2;;
    --anchor-port) ANCHOR_PORT="$2"; shift 2;;
    --harness) HARNESS_SRC="$2"; shift 2;;
    --phase-limit) PHASE_LIMIT_S="$2"; shift 2;;
    --load-interval) LOAD_INTERVAL_S="$2"; shift 2;;
    --pause) PAUSE_S="$2"; shift 2;;
    --no-listing) DO_LISTING=0; shift;;
    --tls) TLS=1; shift;;
    --) shift; EXTRA=("$@"); break;;
    -h|--help) sed -n '2,30p' "$0"; exit 0;;
    *) die "unknown option $1";;
  esac
done
[ "$SERVERS" = none ] && SERVERS=""
[ "$(id -u)" = 0 ] || { echo "run_side_by_side.sh must run as root" >&2; exit 1; }
[ -f "$HARNESS_SRC/ftpbench.py" ] || die "no ftpbench.py in $HARNESS_SRC"
for n in "$RUNS" "$ROUNDS" "$PORT" "$ANCHOR_PORT" "$PHASE_LIMIT_S" "$LOAD_INTERVAL_S" "$PAUSE_S"; do
  [[ "$n" =~ ^[0-9]+$ ]] || die "not a whole number: $n"
done
[ "$ROUNDS" -ge 1 ] || die "--rounds must be at least 1"
[ "$LOAD_INTERVAL_S" -ge 1 ] || die "--load-interval must be at least 1 s"
taskset -c "$SERVER_CPUS" true 2> /dev/null || die "bad --server-cpus $SERVER_CPUS"
taskset -c "$CLIENT_CPUS" true 2> /dev/null || die "bad --client-cpus $CLIENT_CPUS"

# cpu_set LIST: the CPUs of a taskset list, one a line ("0-2,5" gives 0 1 2 5).
cpu_set() {
  local part
  for part in ${1//,/ }; do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
if [ -n "$(comm -12 <(cpu_set "$SERVER_CPUS" | sort) <(cpu_set "$CLIENT_CPUS" | sort))" ]; then
  log "warning: server CPUs $SERVER_CPUS and client CPUs $CLIENT_CPUS overlap"
fi

# The measured ondrel-ftpd builds: NAME and PATH, in the order given.
OURS_NAMES=()
OURS_PATHS=()
if [ ${#OURS_ENTRIES[@]} -eq 0 ]; then
  OURS_NAMES=(ondrel)
  OURS_PATHS=("$BUILD/bin/ondrel-ftpd")
else
  DO_BUILD=0
  for entry in "${OURS_ENTRIES[@]}"; do
    [[ "$entry" == ?*=?* ]] || die "--ondrel wants LABEL=PATH, not $entry"
    name="${entry%%=*}"
    [[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || die "--ondrel label $name: letters, digits, . _ + - only"
    for seen in "${OURS_NAMES[@]}"; do [ "$seen" != "$name" ] || die "--ondrel label $name twice"; done
    OURS_NAMES+=("$name")
    OURS_PATHS+=("$(realpath -m "${entry#*=}")")
  done
fi
# The Python hosts follow the builds in the same lists: PYTHON_HOSTS holds SCRIPT [ARGS]
# for them and "" for an ondrel-ftpd build.
OURS_HOSTS=()
for i in "${!OURS_PATHS[@]}"; do OURS_HOSTS+=(""); done
[ -n "$PYTHON_PATH" ] || PYTHON_PATH="$BUILD/python"
for entry in "${PYTHON_ENTRIES[@]}"; do
  [[ "$entry" == ?*=?* ]] || die "--python-host wants 'LABEL=SCRIPT [ARGS]', not $entry"
  name="${entry%%=*}"
  [[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || die "--python-host label $name: letters, digits, . _ + - only"
  if [ "$TLS" = 1 ]; then log "--tls: Python host $name left out"; continue; fi
  for seen in "${OURS_NAMES[@]}"; do [ "$seen" != "$name" ] || die "label $name twice"; done
  read -r -a words <<< "${entry#*=}"
  words[0]="$(realpath -m "${words[0]}")"
  OURS_NAMES+=("$name")
  OURS_PATHS+=("${words[0]}")
  OURS_HOSTS+=("${words[*]}")
done
IFS=',' read -r -a PEERS <<< "$SERVERS"
for name in "${PEERS[@]}"; do
  case "$name" in vsftpd|pure-ftpd|proftpd|pyftpdlib) ;; *) die "unknown anchor $name";; esac
done

[ -n "$OUT" ] || OUT="$BUILD/side-by-side/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$OUT"

if [ "$DO_BUILD" = 1 ]; then
  log "building $REPO in $BUILD (Release)"
  # GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+ (a literal plus
  # a moved string), which -Werror would turn into a failed release build.
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict \
    > "$OUT/build.log" 2>&1 || die "cmake failed: $OUT/build.log"
  cmake --build "$BUILD" --target ondrel-ftpd ondrel bench-listing >> "$OUT/build.log" 2>&1 \
    || die "build failed: $OUT/build.log"
  if [ ${#PYTHON_ENTRIES[@]} -gt 0 ]; then
    cmake --build "$BUILD" --target _ondrel >> "$OUT/build.log" 2>&1 \
      || die "build of the Python module failed: $OUT/build.log"
  fi
fi
OURS_LABELS=()
for i in "${!OURS_PATHS[@]}"; do
  if [ -n "${OURS_HOSTS[$i]}" ]; then
    [ -f "${OURS_PATHS[$i]}" ] || die "no ${OURS_PATHS[$i]}"
    version="$(PYTHONPATH="$PYTHON_PATH" "$PYTHON" -c 'import ondrel; print(ondrel.Server().version)')" \
      || die "$PYTHON cannot import ondrel from $PYTHON_PATH"
    OURS_LABELS+=("${OURS_NAMES[$i]} (Python host ${OURS_HOSTS[$i]}, ondrel $version, $("$PYTHON" --version 2>&1))")
    continue
  fi
  [ -x "${OURS_PATHS[$i]}" ] || die "no ${OURS_PATHS[$i]}"
  if [ "$TLS" = 1 ] && ! "${OURS_PATHS[$i]}" --help | grep -q -- --tls-cert; then
    die "--tls: ${OURS_PATHS[$i]} has no --tls-cert option"
  fi
  version="$("${OURS_PATHS[$i]}" --version | sed 's/^ondrel-ftpd //')"
  OURS_LABELS+=("${OURS_NAMES[$i]} (ondrel-ftpd $version, ${OURS_PATHS[$i]})")
done

# The harness runs from a writable copy: anchors.sh unpacks the anchors' packages next to
# itself, and a wrapper pins the harness's Python to the client CPUs.
HARNESS="$BUILD/harness"
mkdir -p "$HARNESS"
cp -r "$HARNESS_SRC/ftpbench.py" "$HARNESS_SRC/anchors.sh" "$HARNESS_SRC/configs" "$HARNESS/"
[ -d "$HARNESS_SRC/tools" ] && cp -r "$HARNESS_SRC/tools" "$HARNESS/"
chmod -R u+w "$HARNESS"
printf '#!/bin/sh\nexec taskset -c %s python3 "$@"\n' "$CLIENT_CPUS" > "$HARNESS/pyclient.sh"
chmod 755 "$HARNESS/pyclient.sh"

# One certificate for every server of a TLS session (RSA 2048, self-signed), in the harness
# copy; anchors.sh is handed it instead of making its own. The servers read it as root.
ANCHOR_TLS=()
if [ "$TLS" = 1 ]; then
  grep -q -- '"--tls"' "$HARNESS/ftpbench.py" \
    || die "--tls: the harness in $HARNESS_SRC has no --tls switch (see bench/README.md: shared-harness/tls.patch)"
  mkdir -p "$HARNESS/tls"
  if [ ! -s "$HARNESS/tls/cert.pem" ] || [ ! -s "$HARNESS/tls/key.pem" ]; then
    ( umask 077; openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1 \
        -keyout "$HARNESS/tls/key.pem" -out "$HARNESS/tls/cert.pem" 2> /dev/null ) \
      || die "openssl could not make the session's certificate"
  fi
  export FTPBENCH_TLS_CERT="$HARNESS/tls/cert.pem" FTPBENCH_TLS_KEY="$HARNESS/tls/key.pem"
  ANCHOR_TLS=(--tls)
  kept=()
  for name in "${PEERS[@]}"; do
    if [ -f "$HARNESS/configs/$name-tls.conf.in" ]; then kept+=("$name"); else log "--tls: no TLS config for $name, left out"; fi
  done
  PEERS=("${kept[@]}")
fi

# ---------------------------------------------------------------- session state
# Every server root of the session (ours and the anchors') lies below one scratch folder on
# tmpfs, removed on every exit: an interrupted anchors.sh stops its server but leaves its root.
# The anchors' servers drop to the ftpbench account, which must be able to pass through it.
SESSION_TMP="$(mktemp -d "${FTPBENCH_ROOT_BASE:-/dev/shm}/side-by-side.XXXXXX")"
chmod 755 "$SESSION_TMP"
LOAD_PID=""
PHASE_PID=""
stop_phase() {
  [ -n "$PHASE_PID" ] || return 0
  kill -TERM "$PHASE_PID" 2> /dev/null || true
  wait "$PHASE_PID" 2> /dev/null || true
}
cleanup() {
  if [ -n "$LOAD_PID" ]; then kill "$LOAD_PID" 2> /dev/null || true; wait "$LOAD_PID" 2> /dev/null || true; fi
  rm -rf "$SESSION_TMP"
}
trap cleanup EXIT
trap 'stop_phase; exit 130' INT TERM

: > "$OUT/servers.tsv"
: > "$OUT/phases.tsv"
T_ALL=$(date +%s)
PHASES=$(( (${#OURS_PATHS[@]} + ${#PEERS[@]}) * ROUNDS + ${#OURS_PATHS[@]} ))
# The sampler stops by itself after the longest the session can last, or when this script is gone.
LOAD_SAMPLES=$(( (PHASES * (PHASE_LIMIT_S + PAUSE_S + 20)) / LOAD_INTERVAL_S + 1 ))
MAIN_PID=$$
(
  for _ in $(seq "$LOAD_SAMPLES"); do
    kill -0 "$MAIN_PID" 2> /dev/null || break
    echo "$(date +%s.%N) $(cat /proc/loadavg)"
    sleep "$LOAD_INTERVAL_S"
  done
) > "$OUT/loadavg.txt" &
LOAD_PID=$!

# phase NAME COMMAND...: runs COMMAND under the phase time limit (PHASE_LIMIT when set) and
# records its span. It runs in the background so that a signal to this script is handled at
# once: the handler stops the phase by its PID (timeout passes the signal on to its group).
phase() {
  local name="$1" limit="${PHASE_LIMIT:-$PHASE_LIMIT_S}" t0 t1 rc
  shift
  t0=$(date +%s.%N)
  log "$name: start (limit $limit s)"
  timeout --kill-after=10 "$limit" "$@" &
  PHASE_PID=$!
  set +e
  wait "$PHASE_PID"
  rc=$?
  set -e
  PHASE_PID=""
  t1=$(date +%s.%N)
  printf '%s\t%s\t%s\t%s\n' "$name" "$t0" "$t1" "$rc" >> "$OUT/phases.tsv"
  log "$name: exit $rc after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", b - a }') s"
  sleep "$PAUSE_S"
}

# The same password cost as the account anchors.sh makes: SHA-512 crypt with 1000 rounds.
# Without Python's crypt module, openssl's default of 5000 rounds.
HASH="$(python3 -W ignore -c 'import crypt; print(crypt.crypt("ftpbench", "$6$rounds=1000$ondrelbench$"))' 2> /dev/null \
  || openssl passwd -6 ftpbench)"

# ---------------------------------------------------------------- the servers
# measure_ours I DIR TAG: build I's harness run, its files in DIR, its phase named with TAG.
measure_ours() {
  local i="$1" dir="$2" tag="$3" name="${OURS_NAMES[$1]}" run base
  run="$(mktemp -d "$SESSION_TMP/ondrel.XXXXXX")"
  mkdir -p "$run/root"
  ( umask 077; echo "ftpbench:$HASH" > "$run/users" )
  base="$dir/ours-$((i + 1))-$name"
  printf 'ours\t%s\t%s\t%s\n' "$name" "${OURS_LABELS[$i]}" "$base.json" >> "$OUT/servers.tsv"
  SBS_FTPD="${OURS_PATHS[$i]}" SBS_PORT="$PORT" SBS_ROOT="$run/root" SBS_USERS="$run/users" \
  SBS_RUN="$run" SBS_OUT="$base" SBS_HARNESS="$HARNESS" SBS_RUNS="$RUNS" SBS_LABEL="$name" \
  SBS_SERVER_CPUS="$SERVER_CPUS" SBS_CLIENT_CPUS="$CLIENT_CPUS" \
  SBS_TLS_CERT="${FTPBENCH_TLS_CERT:-}" SBS_TLS_KEY="${FTPBENCH_TLS_KEY:-}" \
  SBS_PYTHON_HOST="${OURS_HOSTS[$i]}" SBS_PYTHON="$PYTHON" SBS_PYTHONPATH="$PYTHON_PATH" \
    phase "$name$tag" unshare --net "$HERE/run_side_by_side.sh" --inside "${EXTRA[@]}"
  rm -rf "$run"
}

# measure_peer NAME DIR TAG: one anchor's harness run through anchors.sh.
measure_peer() {
  local name="$1" dir="$2" tag="$3"
  printf 'peer\t%s\t%s\t%s\n' "$name" "$name" "$dir/$name/$name.json" >> "$OUT/servers.tsv"
  FTPBENCH_PYTHON="$HARNESS/pyclient.sh" phase "$name$tag" taskset -c "$SERVER_CPUS" \
    "$HARNESS/anchors.sh" --servers "$name" --runs "$RUNS" --port-base "$ANCHOR_PORT" \
    --root-base "$SESSION_TMP" --out "$dir/$name" "${ANCHOR_TLS[@]}" ${EXTRA[@]:+-- "${EXTRA[@]}"}
}

# With several rounds, the whole sequence repeats and the tables pool each server's runs, so
# a slow drift in the machine's load spreads over every server instead of favouring one.
for round in $(seq "$ROUNDS"); do
  dir="$OUT" tag=""
  if [ "$ROUNDS" -gt 1 ]; then dir="$OUT/round-$round" tag=" (round $round)"; mkdir -p "$dir"; fi
  order=("${!OURS_PATHS[@]}")
  # Even rounds take the builds in reverse (A B, B A, ...), so no build always goes first.
  if [ $((round % 2)) = 0 ]; then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
  for i in "${order[@]}"; do measure_ours "$i" "$dir" "$tag"; done
  for name in "${PEERS[@]}"; do measure_peer "$name" "$dir" "$tag"; done
done

# ---------------------------------------------------------------- in-process listing
if [ "$DO_LISTING" = 1 ]; then
  for i in "${!OURS_PATHS[@]}"; do
    listing="$(dirname "${OURS_PATHS[$i]}")/bench-listing"
    [ -x "$listing" ] || continue
    RUN="$(mktemp -d "$SESSION_TMP/listing.XXXXXX")"
    # Its 10,000-file directory goes on the same tmpfs as the servers' roots.
    TMPDIR="$RUN" PHASE_LIMIT="$LISTING_LIMIT_S" phase "listing ${OURS_NAMES[$i]}" \
      taskset -c "$SERVER_CPUS" "$listing" > "$OUT/ours-$((i + 1))-${OURS_NAMES[$i]}.listing.txt"
    rm -rf "$RUN"
  done
fi

# ---------------------------------------------------------------- summary
kill "$LOAD_PID" 2> /dev/null || true
wait "$LOAD_PID" 2> /dev/null || true
LOAD_PID=""
{
  echo "# Side by side, $(date -u -d "@$T_ALL" '+%Y-%m-%d %H:%M') to $(date -u '+%H:%M UTC')"
  echo
  echo "* Machine: $(nproc) CPUs online, $(uname -r), $(python3 --version 2>&1)."
  echo "* Servers pinned to CPUs $SERVER_CPUS, harness clients to CPUs $CLIENT_CPUS."
  echo "* Harness: ftpbench.py --runs $RUNS ${ANCHOR_TLS[*]:-}${ANCHOR_TLS[*]:+ }${EXTRA[*]:-} (the same for every server), $ROUNDS round(s)."
  [ "$TLS" = 1 ] && echo "* TLS: explicit, required for login and data on every server, one self-signed RSA 2048 certificate."
  echo "* ondrel-ftpd: own network namespace with only lo, port $PORT, --users file with the"
  echo "  anchors' password cost; anchors through anchors.sh on 127.0.0.1:$ANCHOR_PORT."
  [ ${#PYTHON_ENTRIES[@]} -eq 0 ] || echo "* Python hosts: the same namespace, port and CPUs, a plain-text account (as pyftpdlib's authorizer), $PYTHON."
  [ "$DO_BUILD" = 1 ] && echo "* Built from $(git -C "$REPO" rev-parse --short HEAD)$(git -C "$REPO" diff --quiet HEAD -- . 2> /dev/null || echo ' (with uncommitted changes)')."
  echo
  python3 "$HERE/side_by_side_table.py" "$OUT"
  for i in "${!OURS_PATHS[@]}"; do
    f="$OUT/ours-$((i + 1))-${OURS_NAMES[$i]}.listing.txt"
    [ -s "$f" ] || continue
    printf '\n## In-process listing benchmark, %s\n\n```\n%s\n```\n' "${OURS_NAMES[$i]}" "$(cat "$f")"
  done
} > "$OUT/summary.md"
cat "$OUT/summary.md"
log "session took $(( $(date +%s) - T_ALL )) s; results in $OUT"
