#!/usr/bin/env bash
# Whole-process figures for ambrell-hook against the reference peer (see hook_bench.cpp),
# then /usr/bin/time -v on a 1 MiB permission request and on a 4 KiB event as a cross-check
# of the peak memory. Usage: bash bench/hook_bench.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build bench
rounds=${1:-300}
dir=build-bench
cmake -S . -B "$dir" -G Ninja -DAMBRELL_BENCH=ON -DAMBRELL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target ambrell-hook ambrell-peer hook_bench hook_floor_client \
  hook_floor_client_static

hook=$PWD/$dir/hook/src/main/ambrell-hook
home=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

# The peer says on standard error when it listens.
exec 3< <(exec "$dir/tools/ambrell-peer" --home "$home" --policy allow --bodies "$home/bodies" \
            2>&1 >/dev/null)
peer_pid=$!
read -r ready <&3
echo "$ready"

HOME=$home "$dir/bench/hook_bench" "$hook" "$PWD/$dir/bench/hook_floor_client" \
  "$PWD/$dir/bench/hook_floor_client_static" "$PWD/bench/hook_client.py" "$home/bodies" "$rounds"

echo
echo "/usr/bin/time -v, maximum resident set size:"
python3 - "$home" <<'PY'
import sys
home = sys.argv[1]
def request(size):
    head = '{"hook_event_name":"PermissionRequest","session_id":"bench","tool_name":"Bash","tool_input":{"command":"'
    tail = '"}}'
    return head + "x" * (size - len(head) - len(tail)) + tail
open(home + "/big.json", "w").write(request(1048576))
open(home + "/small.json", "w").write(request(4096))
PY
for run in "permission big.json" "event small.json"; do
  set -- $run
  HOME=$home /usr/bin/time -v "$hook" "$1" <"$home/$2" 2>"$home/time.txt" >/dev/null
  echo "  ambrell-hook $1 < $2: $(grep 'Maximum resident' "$home/time.txt" | awk '{print $NF}') KiB"
done
