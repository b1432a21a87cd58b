#!/usr/bin/env bash
# A demo started while another runs: it stops at once with a line saying so
# and exit 1, and the running demo's logs are untouched.
#
# The demo runs as a copy of scripts/demo in a scratch checkout whose
# state/demo.lock this test holds, as a running demo does: the copy never
# reaches a real demo's state, ports or database (were it not refused, it
# would stop at the missing scripts/setup).
#   demo_second_run_test.sh PATH-TO-scripts/demo
set -euo pipefail
export DISABLE_REBOOT_ON_EXIT=1
export SHELL_CMD_RESTART=
export SHELL_CMD_SHUTDOWN=

demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch=$work/checkout
out=$work/out
mkdir -p "$scratch/scripts" "$scratch/state/demo/logs"
cp "$demo" "$scratch/scripts/demo"
for log in wheel-2.log billboard.log; do
  echo "the running demo's $log" >"$scratch/state/demo/logs/$log"
  touch -d '2001-02-03 04:05:06' "$scratch/state/demo/logs/$log"
done
exec {lock}>>"$scratch/state/demo.lock"
flock -n "$lock"
# Every file with its size, time and content.
snapshot() { (cd "$scratch" && find . -printf '%p %s %T@\n' | sort && cat state/demo/logs/*); }
before=$(snapshot)

status=0
"$scratch/scripts/demo" --seconds 1 --headless --jackpot-win 0 >"$out" 2>&1 || status=$?

failed=0
fail() { echo "FAILED: $*"; failed=1; }
[[ $status -eq 1 ]] || fail "exit $status, not 1"
grep -q "another demo of this checkout is running" "$out" || fail "no line saying why"
[[ $(wc -l <"$out") -eq 1 ]] || fail "more than the one line"
[[ $(snapshot) == "$before" ]] || fail "files changed: $(diff <(echo "$before") <(snapshot) || true)"
if [[ $failed -ne 0 ]]; then
  echo "--- the second demo's output:"
  cat "$out"
  exit 1
fi
echo "refused: $(cat "$out")"
