#!/usr/bin/env bash
# Soak of ambrell-hook against the hostile reference peer: many runs in parallel, mixed
# events and permission requests, and every run checked.
#
#   bash scripts/soak.sh                 # 10,000 runs, builds what it needs in build-soak
#   bash scripts/soak.sh --runs 300      # a short pass
#
# Options: --runs N (10000), --jobs N (128 runs at once), --seed N (1, the peer's choices),
# --slack-ms N (1000, allowance per run for process start-up on a loaded machine; a
# sanitizer build of the hook needs about 3000),
# --hook PATH --peer PATH (use these programs instead of building), --build DIR
# (build-soak), --keep (leave the work directory for a look).
#
# The peer picks one misbehaviour per connection. Its delays are set so that every run
# ends within seconds: a permission request waits up to 115 s for its answer, so the
# peer closes a stalled connection after --stall-ms and answers "late" after --late-ms,
# which lies past an event's 2 s wait but inside a permission request's. A late
# permission answer is therefore one that must still be taken.
#
# Each run must: exit 0 with an empty standard error; print nothing or exactly one of the
# two reply lines; print a reply only when the peer sent an authentic decision for that
# very request (runs are matched by a unique session_id), and print it whenever the peer
# sent an authentic allow or deny for a permission request; end within the time its
# misbehaviour allows (300 ms connect, the peer's delay or the 2 s event wait, plus the
# slack). Afterwards the peer must be back to the descriptors and threads it started
# with, no hook process may be left, and the peer must stop cleanly on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

runs=10000 jobs=128 seed=1 slack=1000 hook= peer= build=build-soak keep=
late=2500 stall=2500 drip=50
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --slack-ms) slack=$2; shift 2 ;;
    --hook) hook=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$hook" ] || [ -z "$peer" ]; then
  scripts/deps.sh build
  cmake -S . -B "$build" -G Ninja -DAMBRELL_TESTS=OFF >/dev/null
  cmake --build "$build" --target ambrell-hook ambrell-peer >/dev/null
  hook=$build/hook/src/main/ambrell-hook
  peer=$build/tools/ambrell-peer
fi
hook=$(realpath "$hook")
peer=$(realpath "$peer")

work=$(mktemp -d -t ambrell-soak.XXXXXX)
peer_pid=
cleanup() {
  if [ -n "$peer_pid" ] && kill -0 "$peer_pid" 2>/dev/null; then
    kill -TERM "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  if [ -n "$keep" ]; then echo "work directory: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/in" "$work/out" "$work/err"

"$peer" --home "$work/home" --policy hostile --seed "$seed" --late-ms "$late" \
  --stall-ms "$stall" --drip-ms "$drip" >"$work/peer.log" 2>"$work/peer.err" &
peer_pid=$!
# The readiness line, not a guess at how long start-up takes.
for _ in $(seq 200); do
  grep -q '^ambrell-peer: listening on 127.0.0.1:' "$work/peer.err" && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q '^ambrell-peer: listening on 127.0.0.1:' "$work/peer.err"; then
  echo "soak.sh: the peer did not start:" >&2
  cat "$work/peer.err" >&2
  exit 1
fi

count_fds() { ls "/proc/$peer_pid/fd" | wc -l; }
count_threads() { awk '/^Threads:/ {print $2}' "/proc/$peer_pid/status"; }
fds_before=$(count_fds)
threads_before=$(count_threads)

# One input file and one line "index mode" per run.
python3 - "$work" "$runs" "$seed" <<'PY'
import json, random, sys
work, runs, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
with open(f"{work}/plan", "w") as plan:
    for i in range(runs):
        sid = f"soak-{i}"
        pick = rng.random()
        if pick < 0.5:
            # Permission requests, one in ten with a large tool input.
            command = "x" * 262144 if rng.random() < 0.1 else f"ls {i}"
            mode, event = "permission", {"hook_event_name": "PermissionRequest",
                                         "session_id": sid, "tool_name": "Bash",
                                         "tool_input": {"command": command}}
        elif pick < 0.9:
            mode, event = "event", {"hook_event_name": "Notification", "session_id": sid,
                                    "message": f"run {i}", "notification_type": "idle"}
        else:
            mode, event = "codex-event", {"hook_event_name": "Stop", "session_id": sid}
        with open(f"{work}/in/{i}.json", "w") as f:
            json.dump(event, f)
        plan.write(f"{i} {mode}\n")
PY

run_one() {
  local i=$1 mode=$2 start end status
  start=$EPOCHREALTIME
  HOME=$SOAK_WORK/home "$SOAK_HOOK" "$mode" <"$SOAK_WORK/in/$i.json" \
    >"$SOAK_WORK/out/$i" 2>"$SOAK_WORK/err/$i"
  status=$?
  end=$EPOCHREALTIME
  # One short append per run: O_APPEND keeps concurrent lines whole.
  echo "$i $mode $status $start $end" >>"$SOAK_WORK/results"
}
export -f run_one
export SOAK_WORK=$work SOAK_HOOK=$hook
unset CODEX_HOME

echo "soak: $runs runs, $jobs at once, peer seed $seed"
started=$EPOCHREALTIME
xargs -P "$jobs" -n 2 bash -c 'run_one "$@"' _ <"$work/plan"
finished=$EPOCHREALTIME

# Connections the clients gave up on may still be in the peer's hands (a late answer to
# an event goes out after the client has left): give them the peer's longest delay.
settle_deadline=$(( $(date +%s) + (late > stall ? late : stall) / 1000 + 10 ))
while [ "$(date +%s)" -le "$settle_deadline" ]; do
  [ "$(count_fds)" -eq "$fds_before" ] && [ "$(count_threads)" -eq "$threads_before" ] && break
  sleep 0.1
done
fds_after=$(count_fds)
threads_after=$(count_threads)
leftover=0
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/exe" 2>/dev/null)" = "$hook" ] && leftover=$((leftover + 1))
done

kill -TERM "$peer_pid"
peer_status=0
wait "$peer_pid" || peer_status=$?
peer_pid=
bridge_left=0
[ -e "$work/home/Library/Application Support/Ambrell/bridge.json" ] && bridge_left=1

python3 - "$work" "$late" "$stall" "$drip" "$slack" "$started" "$finished" \
  "$fds_before" "$fds_after" "$threads_before" "$threads_after" "$leftover" \
  "$peer_status" "$bridge_left" <<'PY'
import collections, json, sys
(work, late, stall, drip, slack, started, finished, fds_before, fds_after, threads_before,
 threads_after, leftover, peer_status, bridge_left) = sys.argv[1:]
late, stall, drip, slack = int(late), int(stall), int(drip), int(slack)
REPLY = {
    "allow": b'{"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}\n',
    "deny": b'{"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from Ambrell."},"hookEventName":"PermissionRequest"}}\n',
}
CONNECT = 300
WAIT = {"event": 2000, "permission": 115000}
LONGEST_LINE = 94  # {"decision":"allow","mac":"<64 hex>"} and its line feed

failures = []
def fail(i, what):
    failures.append(f"run {i}: {what}")

seen = {}
for n, text in enumerate(open(f"{work}/peer.log", encoding="utf-8", errors="replace")):
    line = json.loads(text)
    sid = line.get("session_id")
    if not line.get("verified"):
        failures.append(f"peer log line {n + 1}: a request that does not verify: {text.strip()}")
    if not isinstance(sid, str):
        continue
    sid = sid.removeprefix("codex:")
    if sid in seen:
        failures.append(f"peer log: {sid} arrived twice")
    seen[sid] = line

def expected_ms(m, kind):
    """How long a conforming hook may take against misbehaviour m."""
    wait = WAIT[kind]
    if m == "stall":
        return min(wait, stall) if stall > 0 else wait
    if m == "late":
        return min(wait, late)
    if m == "drip":
        return (LONGEST_LINE - 1) * drip
    return 0

counts = collections.Counter()
replies = collections.Counter()
longest = (0.0, None, None, None)
results = [l.split() for l in open(f"{work}/results")]
for i, mode, status, start, end in results:
    ms = (float(end) - float(start)) * 1000
    out = open(f"{work}/out/{i}", "rb").read()
    err = open(f"{work}/err/{i}", "rb").read()
    if status != "0":
        fail(i, f"exit status {status}")
    if err:
        fail(i, f"standard error {err[:200]!r}")
    if out not in (b"", REPLY["allow"], REPLY["deny"]):
        fail(i, f"standard output {out[:200]!r}")
    line = seen.get(f"soak-{i}")
    if line is None:
        fail(i, "the peer never saw the request")
        continue
    m, kind = line.get("misbehaviour"), line.get("kind")
    counts[(m, kind)] += 1
    answer, authentic = line.get("answer"), line.get("authentic")
    if out:
        replies[answer if out == REPLY.get(answer) else "mismatch"] += 1
        if mode != "permission" or kind != "permission":
            fail(i, f"a reply to kind {kind} (mode {mode})")
        elif not authentic or out != REPLY.get(answer):
            fail(i, f"reply {out!r} but the peer sent {m}/{line.get('variant')} {answer} authentic={authentic}")
    elif kind == "permission" and authentic and answer in REPLY:
        fail(i, f"no reply to an authentic {answer} ({m}/{line.get('variant')})")
    limit = CONNECT + expected_ms(m, kind) + slack
    if ms > limit:
        fail(i, f"took {ms:.0f} ms against {m}/{kind}, limit {limit} ms")
    if ms > longest[0]:
        longest = (ms, i, m, kind)

if fds_before != fds_after:
    failures.append(f"peer descriptors: {fds_before} before, {fds_after} after")
if threads_before != threads_after:
    failures.append(f"peer threads: {threads_before} before, {threads_after} after")
if leftover != "0":
    failures.append(f"{leftover} hook processes left behind")
if peer_status != "0":
    failures.append(f"the peer exited with status {peer_status} on SIGTERM")
if bridge_left != "0":
    failures.append("the peer left its bridge file behind")

total = (float(finished) - float(started))
print(f"runs: {len(results)} in {total:.1f} s")
print("misbehaviours seen (event / permission):")
for m in sorted({m for m, _ in counts}, key=str):
    print(f"  {m:<13} {counts[(m, 'event')]:>6} {counts[(m, 'permission')]:>6}")
print(f"replies printed: allow {replies['allow']}, deny {replies['deny']}")
ms, i, m, kind = longest
print(f"longest run: {ms:.0f} ms (run {i}, {m}, {kind})")
print(f"peer: {fds_before} descriptors and {threads_before} threads before, "
      f"{fds_after} and {threads_after} after; hook processes left: {leftover}")
if failures:
    print(f"FAILED: {len(failures)} problems")
    for f in failures[:50]:
        print("  " + f)
    sys.exit(1)
print("soak passed")
PY
