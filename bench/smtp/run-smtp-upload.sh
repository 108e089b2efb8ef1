#!/usr/bin/env bash
# Upload: twenty 5 MiB parts sent by SMTP::Send over one implicit-TLS connection (port 465),
# against curl sending the same twenty messages, composed beforehand byte for byte as
# SMTP::Send composes them, over one connection of its own. Goal: ours at most 1.1 times
# curl's wall time. Runs alternate between the two so that a busy machine slows both alike;
# every run waits until the server has delivered its mails (and removes them) before the
# next one starts. The best run of each counts.
# Then the peak memory of the upload of one 100 MiB part (goal: under 16 MiB above the
# process's size before it) and, for comparison, of one 5 MiB part. The test server takes
# at most 50 MiB per message, so it refuses the 100 MiB one at the end of the data; the
# client has sent all of it by then, which is what is measured.
#
# Usage (as root, with the mail environment running: tests/mailenv/mailenv.sh start):
#   bench/smtp/run-smtp-upload.sh [BUILD_DIR]   (default build/bench, configured if missing)
# RUNS (default 3) sets the number of runs of each; SMTP_BENCH names a prebuilt program.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
runs=${RUNS:-3}
count=20
part_mib=5
big_mib=100

bench=${SMTP_BENCH:-$build_dir/bench/smtp/smtp_upload_bench}
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target smtp_upload_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
host=$HARBOLINTH_TEST_MAIL_HOST
port=$HARBOLINTH_TEST_SUBMISSIONS_PORT
address=$HARBOLINTH_TEST_CAROL_ADDRESS
password=$HARBOLINTH_TEST_CAROL_PASSWORD
maildir=$(mail_dir_of "$address")

make_work_folder smtp-bench
marker="hb-smtp-bench-$$"
mkdir -p "$work/parts" "$work/big" "$work/small"
for i in $(seq -w 1 $count); do
  head -c $((part_mib * 1048576)) /dev/urandom >"$work/parts/$marker-$i.bin"
done
head -c $((big_mib * 1048576)) /dev/urandom >"$work/big/$marker-big.bin"
cp "$work/parts/$marker-01.bin" "$work/small/"
"$bench" compose "$work/parts" "$work/mails" "$address"

# The delivered mails of this benchmark.
delivered() { grep -l -s -F -m1 "$marker" "$maildir"/new/* "$maildir"/cur/* 2>/dev/null || true; }

# Waits until the server has delivered `want` mails of this benchmark, then removes them.
collect() {
  local want=$1 deadline=$((SECONDS + 300)) found
  while :; do
    found=$(delivered | wc -l)
    [ "$found" -ge "$want" ] && break
    [ $SECONDS -ge $deadline ] && { echo "only $found of $want mails arrived" >&2; exit 1; }
    sleep 0.2
  done
  delivered | xargs -r rm -f
}

# curl's options on its standard input, so that the password is on no command line.
curl_config() {
  local quoted=${password//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  local mail first=1
  for mail in "$work"/mails/*.eml; do
    [ $first -eq 1 ] || echo "next"
    first=0
    echo "user = \"$address:$quoted\""
    echo "cacert = \"$HARBOLINTH_TEST_CA_FILE\""
    echo "url = \"smtps://$host:$port\""
    echo "mail-from = \"$address\""
    echo "mail-rcpt = \"$address\""
    echo "upload-file = \"$mail\""
  done
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

collect 0
ours_wall="" ours_cpu="" curl_wall="" curl_cpu="" ours_runs="" curl_runs=""
TIMEFORMAT='%R %U %S'
for _ in $(seq "$runs"); do
  read -r real user sys < <({ time HARBOLINTH_BENCH_PASSWORD="$password" \
    "$bench" send "$work/parts" "$host" "$port" "$address" >/dev/null; } 2>&1)
  ours_runs="$ours_runs $(awk -v r="$real" 'BEGIN { printf "%.0f", r * 1000 }')"
  ours_wall=$(min "$ours_wall" "$(awk -v r="$real" 'BEGIN { print r * 1000 }')")
  ours_cpu=$(min "$ours_cpu" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print (u + s) * 1000 }')")
  collect $count

  read -r real user sys < <({ time curl_config | curl -sS -K -; } 2>&1)
  curl_runs="$curl_runs $(awk -v r="$real" 'BEGIN { printf "%.0f", r * 1000 }')"
  curl_wall=$(min "$curl_wall" "$(awk -v r="$real" 'BEGIN { print r * 1000 }')")
  curl_cpu=$(min "$curl_cpu" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print (u + s) * 1000 }')")
  collect $count
done

awk -v ow="$ours_wall" -v oc="$ours_cpu" -v cw="$curl_wall" -v cc="$curl_cpu" -v n=$count -v m=$part_mib 'BEGIN {
  printf "upload of %d parts of %d MiB over one connection, best of the runs:\n", n, m
  printf "curl_wall_ms=%.0f ours_wall_ms=%.0f ratio_wall=%.2f (goal <= 1.1)\n", cw, ow, ow / cw
  printf "curl_cpu_ms=%.0f ours_cpu_ms=%.0f ratio_cpu=%.2f\n", cc, oc, oc / cc
}'
echo "wall_ms of every run: ours$ours_runs / curl$curl_runs"

echo "peak memory of one upload:"
# The client's own diagnostic lines (a refused message, the Quit before the login) left out.
HARBOLINTH_BENCH_PASSWORD="$password" "$bench" peak "$work/big/$marker-big.bin" "$host" "$port" "$address" |
  sed -n 's/^\(part_mib=.*\)/\1 (goal: above_idle_mib < 16)/p'
HARBOLINTH_BENCH_PASSWORD="$password" "$bench" peak "$work/small/$marker-01.bin" "$host" "$port" "$address" |
  grep '^part_mib='

collect 1
