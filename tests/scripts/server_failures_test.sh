#!/usr/bin/env bash
# The test command's rerun after the database server ended: only a run whose
# every failed test holds the server's connection errors may run them again;
# a failure of any other kind beside them fails the run as it is.
#
# Each case is a real CTest run of small command tests in a scratch folder,
# then scripts/server-failures on it.
#   server_failures_test.sh PATH-TO-scripts/server-failures
set -euo pipefail
export DISABLE_REBOOT_ON_EXIT=1
export SHELL_CMD_RESTART=
export SHELL_CMD_SHUTDOWN=

tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The tests of every case: a product assertion, two failures of the server's
# (one cut off by its time limit), and a test that passes although its
# output holds a connection error (a link cut on purpose).
cat >"$work/CTestTestfile.cmake" <<'TESTS'
add_test([==[Suite.product assertion]==] sh -c "echo 'x_test.cpp:12: Failure'; echo 'Expected equality of these values'; exit 1")
add_test([==[Suite.server gone/1]==] sh -c "echo 'attach: Error reading data from the connection.'; exit 1")
add_test([==[Suite.server refused]==] sh -c "echo 'Unable to complete network request to host \"localhost\".'; sleep 30")
set_tests_properties([==[Suite.server refused]==] PROPERTIES TIMEOUT 1)
add_test([==[Suite.link cut on purpose]==] sh -c "echo 'Error reading data from the connection.'; exit 0")
TESTS

# case name, ctest -R pattern, expected exit, lines expected in the output...
check() {
  local name=$1 pattern=$2 expected=$3 status=0 out
  shift 3
  ctest --test-dir "$work" -R "$pattern" -j4 >/dev/null 2>&1 || true
  out=$("$tool" "$work" 2>&1) || status=$?
  [[ $status -eq $expected ]] || fail "$name: exit $status, expected $expected; it said:"$'\n'"$out"
  local line
  for line in "$@"; do
    grep -qF -- "$line" <<<"$out" || fail "$name: no line \"$line\"; it said:"$'\n'"$out"
  done
}

check "the server's failures alone" 'server|link' 0 \
  '=== Suite.server gone/1: failed with the database server'"'"'s "Error reading data from the connection"' \
  '=== Suite.server refused: failed with the database server'"'"'s "Unable to complete network request"'
check "a product assertion beside them" '.' 1 \
  '=== Suite.product assertion: failed without any of the database server'"'"'s connection errors' \
  '=== Suite.server gone/1: failed with'
check "a product assertion alone" 'product|link' 1 \
  '=== Suite.product assertion: failed without'

# A run whose record of the outputs cannot be read fails as it is.
ctest --test-dir "$work" -R server >/dev/null 2>&1 || true
rm "$work/Testing/Temporary/LastTest.log"
status=0
out=$("$tool" "$work" 2>&1) || status=$?
[[ $status -eq 1 && $out == *"the run fails as it is"* ]] || fail "no record: exit $status; it said: $out"

[[ $failures -eq 0 ]] || exit 1
echo "all cases passed"
