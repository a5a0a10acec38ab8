#!/usr/bin/env bash
# tests/tools/install_deps_test.sh: tools/install-deps.sh against stand-in dpkg, apt-get,
# sudo and id on PATH, so nothing is installed: a machine that has every package asks
# for nothing; missing ones are installed with sudo when not root and without it as
# root; without sudo a non-root run says what to install and fails; an unknown set is a
# usage error.
# Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"

# dpkg -s answers for the packages named in $work/installed; the others log their calls.
cat > "$bin/dpkg" <<'STUB'
#!/bin/sh
grep -qx "$2" "$WORK/installed"
STUB
cat > "$bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$WORK/calls"
STUB
cat > "$bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $1" >> "$WORK/calls"
exec "$@"
STUB
cat > "$bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
chmod +x "$bin"/*
# The stand-ins are the only commands on PATH, with what they use, so a real sudo or
# apt-get is never reached.
ln -s "$(command -v grep)" "$bin/grep"
bash_path=$(command -v bash)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the script as the user id $1 with the sets that follow.
run() {
  : > "$work/calls"
  WORK="$work" FAKE_UID="$1" PATH="$bin" "$bash_path" "$source_dir/tools/install-deps.sh" "${@:2}" \
    > "$work/out" 2>&1
}

printf '%s\n' cmake ninja-build g++ libcrypt-dev libssl-dev > "$work/installed"
run 1000 serve || fail "all present: exit $?"
[ ! -s "$work/calls" ] || fail "all present: called $(cat "$work/calls")"

: > "$work/installed"
run 1000 serve || fail "missing as a user: exit $?"
grep -q "^sudo apt-get$" "$work/calls" || fail "missing as a user: no sudo: $(cat "$work/calls")"
grep -q "apt-get install -y -qq cmake ninja-build g++ libcrypt-dev libssl-dev" "$work/calls" ||
  fail "missing as a user: not installed: $(cat "$work/calls")"

run 0 test fuzz || fail "missing as root: exit $?"
! grep -q "^sudo" "$work/calls" || fail "missing as root: used sudo"
grep -q "install -y -qq .*libgtest-dev.*lftp.*openssl.*clang-14" "$work/calls" ||
  fail "missing as root: not every set: $(cat "$work/calls")"

rm "$bin/sudo"
if run 1000 serve; then fail "no sudo: succeeded"; fi
grep -q "install as root" "$work/out" || fail "no sudo: says nothing useful: $(cat "$work/out")"

set +e
run 0 everything
status=$?
set -e
[ "$status" -eq 2 ] || fail "unknown set: exit $status"

[ "$failures" -eq 0 ] && echo "install-deps: all cases passed"
exit "$failures"
