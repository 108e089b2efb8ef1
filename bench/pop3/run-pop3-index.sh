#!/usr/bin/env bash
# Index: a full rebuild of the mail index of a mailbox of 2,000 mails by POP3::Refresh with
# pipelined TOP commands, against a client that sends one TOP at a time over one connection
# (top_one_at_a_time.py: UIDL, one LIST, then TOP n 0 per mail). Goal: ours at least 5
# times faster. Beside it, ours with pipelining off (the same code, one TOP at a time), and
# the incremental refresh with nothing new, which costs one UIDL exchange. Everything runs
# over implicit TLS (port 995), login included. Runs alternate so that a busy machine slows
# all alike; the best run of each counts.
#
# The mails go to bob's mailbox over SMTP first and are removed at the end; other mails in
# that mailbox are listed too.
#
# Usage (as root, with the mail environment running: tests/mailenv/mailenv.sh start):
#   bench/pop3/run-pop3-index.sh [BUILD_DIR]   (default build/bench, configured if missing)
# RUNS (default 5) sets the number of runs of each, COUNT (default 2000) the number of
# mails; POP3_BENCH names a prebuilt program.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
runs=${RUNS:-5}
count=${COUNT:-2000}

bench=${POP3_BENCH:-$build_dir/bench/pop3/pop3_index_bench}
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target pop3_index_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
host=$HARBOLINTH_TEST_MAIL_HOST
port=$HARBOLINTH_TEST_POP3S_PORT
address=$HARBOLINTH_TEST_BOB_ADDRESS
export HARBOLINTH_BENCH_PASSWORD=$HARBOLINTH_TEST_BOB_PASSWORD
maildir=$(mail_dir_of "$address")
marker="hb-pop3-bench-$$"

files_of() { grep -l -s -F -m1 "$1" "$maildir"/new/* "$maildir"/cur/* 2>/dev/null || true; }
ours_files() { files_of "$marker"; }
# Files removed behind Dovecot's back stay in its listings until it syncs the folder.
remove_files_of() {
  files_of "$1" | xargs -r rm -f
  doveadm force-resync -u "$address" INBOX 2>/dev/null || true
}
remove_files_of "hb-pop3-bench-"  # left by an interrupted run
trap 'remove_files_of "$marker"' EXIT

python3 bench/pop3/fill_mailbox.py "$host" "$HARBOLINTH_TEST_SMTP_PORT" "$address" "$count" "$marker"
deadline=$((SECONDS + 300))
until [ "$(ours_files | wc -l)" -ge "$count" ]; do
  [ $SECONDS -ge $deadline ] && { echo "only $(ours_files | wc -l) of $count mails arrived" >&2; exit 1; }
  sleep 0.5
done

value() { echo "$1" | sed -n "s/^$2=//p"; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

pipelined="" single="" reference="" pipelined_open="" single_open="" reference_open=""
for _ in $(seq "$runs"); do
  out=$("$bench" "$host" "$port" "$address" 1 rebuild 64)
  pipelined=$(min "$pipelined" "$(value "$out" rebuild_ms)")
  pipelined_open=$(min "$pipelined_open" "$(value "$out" rebuild_after_login_ms)")
  entries=$(value "$out" entries)
  commands=$(value "$out" commands)
  out=$("$bench" "$host" "$port" "$address" 1 rebuild 1)
  single=$(min "$single" "$(value "$out" rebuild_ms)")
  single_open=$(min "$single_open" "$(value "$out" rebuild_after_login_ms)")
  out=$(python3 bench/pop3/top_one_at_a_time.py "$host" "$port" "$address")
  reference=$(min "$reference" "$(value "$out" ms)")
  reference_open=$(min "$reference_open" "$(value "$out" ms_after_login)")
done
incremental=$("$bench" "$host" "$port" "$address" 1 incremental)

echo "entries=$entries commands_of_a_rebuild=$commands"
awk -v p="$pipelined" -v s="$single" -v r="$reference" \
    -v po="$pipelined_open" -v so="$single_open" -v ro="$reference_open" 'BEGIN {
  printf "login included: reference_one_top_at_a_time_ms=%.1f ours_pipelined_ms=%.1f ratio=%.2f (goal >= 5)\n", r, p, r / p
  printf "login included: ours_one_top_at_a_time_ms=%.1f ratio_to_ours_pipelined=%.2f\n", s, s / p
  printf "after login: reference_ms=%.1f ours_pipelined_ms=%.1f ratio=%.2f; ours_one_top_at_a_time_ms=%.1f ratio=%.2f\n", ro, po, ro / po, so, so / po
}'
echo "$incremental" | tr '\n' ' '
echo
