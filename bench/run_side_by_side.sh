#!/usr/bin/env bash
# bench/run_side_by_side.sh - ondrel-ftpd and vsftpd measured one after the other, in one
# session, by the same FTP load harness (ftpbench.py, with anchors.sh for vsftpd), plus the
# in-process listing benchmark. Must run as root (anchors.sh switches users and unpacks
# vsftpd's package; the server side runs in a network namespace of its own).
#
#   bench/run_side_by_side.sh [--runs 3] [--build build-bench] [--out DIR] [--port 2131]
#                             [--harness DIR] [--no-build] [--no-vsftpd] [-- EXTRA HARNESS ARGS]
#
# ondrel-ftpd listens on every interface, so it runs together with its client inside a new
# network namespace that has only the loopback device: no other host can reach it. vsftpd
# is configured by anchors.sh to listen on 127.0.0.1 only. The harness folder is copied
# into the build tree first, so vsftpd's unpacked package lands there, not in the shared
# copy. Every phase has a time limit; servers are stopped by their PID (TERM, then KILL).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/.." && pwd)"
RUNS=3
BUILD="$REPO/build-bench"
OUT=""
PORT=2131
HARNESS_SRC="${FTPBENCH_DIR:-/work/shared/bench}"
DO_BUILD=1
DO_VSFTPD=1
EXTRA=()
PHASE_LIMIT_S=900  # one server's whole harness run
LISTING_LIMIT_S=300

log() { echo "[side-by-side] $*" >&2; }

# ---------------------------------------------------------------- inside the namespace
# Re-entered as: run_side_by_side.sh --inside FTPD PORT ROOT USERS RUNDIR OUTDIR HARNESS RUNS LABEL [EXTRA...]
if [ "${1:-}" = "--inside" ]; then
  shift
  FTPD="$1" PORT="$2" ROOT="$3" USERS="$4" RUN="$5" OUT="$6" HARNESS="$7" RUNS="$8" LABEL="$9"
  shift 9
  ip link set lo up
  ulimit -n "$(ulimit -Hn)" || true
  "$FTPD" --port "$PORT" --root "$ROOT" --users "$USERS" --quiet > "$RUN/server.log" 2>&1 &
  SERVER_PID=$!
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
    if ss -Hltn "sport = :$PORT" | grep -q .; then listening=1; break; fi
    sleep 0.1
  done
  if [ "$listening" != 1 ]; then
    echo "ondrel-ftpd did not come up:" >&2; cat "$RUN/server.log" >&2
    exit 1
  fi
  set +e
  python3 "$HARNESS/ftpbench.py" --host 127.0.0.1 --port "$PORT" --user ftpbench \
    --password ftpbench --pid "$SERVER_PID" --root "$ROOT" --runs "$RUNS" --label "$LABEL" \
    --json "$OUT/ondrel.json" "$@" 2> "$OUT/ondrel.progress" | tee "$OUT/ondrel.txt"
  rc=${PIPESTATUS[0]}
  set -e
  stop_server
  cp "$RUN/server.log" "$OUT/ondrel.server.log"
  exit "$rc"
fi

# ---------------------------------------------------------------- options
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2;;
    --build) BUILD="$(realpath -m "$2")"; shift 2;;
    --out) OUT="$(realpath -m "$2")"; shift 2;;
    --port) PORT="$2"; shift 2;;
    --harness) HARNESS_SRC="$2"; shift 2;;
    --no-build) DO_BUILD=0; shift;;
    --no-vsftpd) DO_VSFTPD=0; shift;;
    --) shift; EXTRA=("$@"); break;;
    -h|--help) sed -n '2,14p' "$0"; exit 0;;
    *) echo "unknown option $1" >&2; exit 2;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "run_side_by_side.sh must run as root" >&2; exit 1; }
[ -f "$HARNESS_SRC/ftpbench.py" ] || { echo "no ftpbench.py in $HARNESS_SRC" >&2; exit 1; }
[ -n "$OUT" ] || OUT="$BUILD/side-by-side/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$OUT"

if [ "$DO_BUILD" = 1 ]; then
  # GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+ (a literal plus
  # a moved string), which -Werror would turn into a failed release build.
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict \
    > "$OUT/build.log" 2>&1
  cmake --build "$BUILD" --target ondrel-ftpd ondrel bench-listing >> "$OUT/build.log" 2>&1
fi
FTPD="$BUILD/bin/ondrel-ftpd"
[ -x "$FTPD" ] || { echo "no $FTPD" >&2; exit 1; }

# The harness runs from a writable copy: anchors.sh unpacks vsftpd next to itself.
HARNESS="$BUILD/harness"
mkdir -p "$HARNESS"
cp -r "$HARNESS_SRC/ftpbench.py" "$HARNESS_SRC/anchors.sh" "$HARNESS_SRC/configs" "$HARNESS/"
[ -d "$HARNESS_SRC/tools" ] && cp -r "$HARNESS_SRC/tools" "$HARNESS/"
chmod -R u+w "$HARNESS"

{ echo "start: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"; echo "uptime before: $(uptime)"; } > "$OUT/load.txt"
T_ALL=$(date +%s)

# ---------------------------------------------------------------- ondrel-ftpd
RUN="$(mktemp -d "${FTPBENCH_ROOT_BASE:-/dev/shm}/ondrel-bench.XXXXXX")"
cleanup() { rm -rf "$RUN"; }
trap cleanup EXIT
mkdir -p "$RUN/root"
# The same password cost as the vsftpd account that anchors.sh makes: SHA-512 crypt with
# 1000 rounds. Without Python's crypt module, openssl's default of 5000 rounds.
HASH="$(python3 -W ignore -c 'import crypt; print(crypt.crypt("ftpbench", "$6$rounds=1000$ondrelbench$"))' 2> /dev/null \
  || openssl passwd -6 ftpbench)"
( umask 077; echo "ftpbench:$HASH" > "$RUN/users" )
LABEL="ondrel $("$FTPD" --version | sed 's/^ondrel-ftpd //')"
log "ondrel-ftpd: $LABEL on 127.0.0.1:$PORT (own network namespace), root $RUN/root"
T0=$(date +%s)
set +e
timeout --kill-after=10 "$PHASE_LIMIT_S" unshare --net "$0" --inside "$FTPD" "$PORT" \
  "$RUN/root" "$RUN/users" "$RUN" "$OUT" "$HARNESS" "$RUNS" "$LABEL" "${EXTRA[@]}"
rc=$?
set -e
log "ondrel-ftpd: harness exit $rc, $(( $(date +%s) - T0 )) s"
rm -rf "$RUN/root"
echo "uptime after ondrel: $(uptime)" >> "$OUT/load.txt"

# ---------------------------------------------------------------- vsftpd
if [ "$DO_VSFTPD" = 1 ]; then
  T0=$(date +%s)
  set +e
  timeout --kill-after=10 "$PHASE_LIMIT_S" "$HARNESS/anchors.sh" --servers vsftpd \
    --runs "$RUNS" --out "$OUT/vsftpd" ${EXTRA[@]:+-- "${EXTRA[@]}"}
  rc=$?
  set -e
  log "vsftpd: anchors exit $rc, $(( $(date +%s) - T0 )) s"
  echo "uptime after vsftpd: $(uptime)" >> "$OUT/load.txt"
fi

# ---------------------------------------------------------------- in-process listing
if [ -x "$BUILD/bin/bench-listing" ]; then
  set +e
  # Its 10,000-file directory goes on the same tmpfs as the servers' roots.
  TMPDIR="$RUN" timeout --kill-after=10 "$LISTING_LIMIT_S" "$BUILD/bin/bench-listing" \
    | tee "$OUT/listing.txt"
  set -e
fi

# ---------------------------------------------------------------- summary
JS=()
for js in "$OUT/ondrel.json" "$OUT/vsftpd/vsftpd.json"; do [ -f "$js" ] && JS+=("$js"); done
if [ ${#JS[@]} -gt 0 ]; then
  python3 "$HARNESS/ftpbench.py" --summarize "${JS[@]}" | tee "$OUT/summary.md"
fi
echo "end: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(( $(date +%s) - T_ALL )) s" >> "$OUT/load.txt"
cat "$OUT/load.txt"
log "results in $OUT"
