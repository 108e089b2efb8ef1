#!/usr/bin/env bash
# Download: twenty mails of a 5 MiB attachment fetched by POP3::Retrieve and decoded by
# ExtractAttachment, against curl fetching the same mails over one connection (RETR) plus
# base64 -d of each attachment. Goal: ours at most 1.0 times curl's wall time. Runs
# alternate between the two; the best run of each counts.
#
# Usage (as root, with the mail environment running: tests/mailenv/mailenv.sh start; it uses
# the account dave, which the test suite empties, so do not run it beside the tests):
#   bench/pop3/run-pop3-download.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
runs=${RUNS:-3}
count=20
bench=$build_dir/bench/pop3/pop3_download_bench
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target pop3_download_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
host=$HARBOLINTH_TEST_MAIL_HOST
address=$HARBOLINTH_TEST_DAVE_ADDRESS
export HARBOLINTH_BENCH_PASSWORD=$HARBOLINTH_TEST_DAVE_PASSWORD
maildir=$(mail_dir_of "$address")

make_work_folder pop3-download
write_curl_config "$work/curl.conf" "$address" "$HARBOLINTH_BENCH_PASSWORD"

# Twenty mails, each with one 5 MiB attachment, delivered to dave's empty mailbox.
purge() { mkdir -p "$work/purge" && "$bench" "$host" "$HARBOLINTH_TEST_POP3S_PORT" "$address" "$work/purge" purge; }
purge
for i in $(seq 1 $count); do
  head -c $((5 * 1048576)) /dev/urandom >"$work/part$i.bin"
  swaks --silent 2 --server "$host" --port "$HARBOLINTH_TEST_SMTP_PORT" --from "$address" \
    --to "$address" --header "Subject: bench/$count/$i/0" --attach "@$work/part$i.bin" >/dev/null
done
deadline=$((SECONDS + 120))
until [ "$(find "$maildir"/new "$maildir"/cur -type f 2>/dev/null | wc -l)" -ge $count ]; do
  [ $SECONDS -ge $deadline ] && { echo "mails did not arrive" >&2; exit 1; }
  sleep 0.2
done

curl_run() {
  local dir=$work/curl urls=()
  rm -rf "$dir" && mkdir -p "$dir"
  for i in $(seq 1 $count); do urls+=("pop3s://$host/$i" -o "$dir/mail$i"); done
  local start=$(date +%s%N)
  curl -s -K "$work/curl.conf" "${urls[@]}"
  for i in $(seq 1 $count); do
    # The attachment's base64 lines: after the blank line of its part header, up to the boundary.
    awk 'BEGIN{RS="\r\n"} /^Content-Disposition: attachment/{a=1} a&&/^$/{b=1;next} b&&/^--/{exit} b{print}' \
      "$dir/mail$i" | base64 -d >"$dir/part$i"
  done
  echo $((($(date +%s%N) - start) / 1000000))
}

ours_run() {
  rm -rf "$work/ours" && mkdir -p "$work/ours"
  "$bench" "$host" "$HARBOLINTH_TEST_POP3S_PORT" "$address" "$work/ours" | sed -n 's/^download_ms=//p'
}

best_ours=999999 best_curl=999999
for run in $(seq 1 "$runs"); do
  c=$(curl_run); o=$(ours_run)
  echo "run $run: ours ${o} ms, curl ${c} ms"
  [ "$o" -lt "$best_ours" ] && best_ours=$o
  [ "$c" -lt "$best_curl" ] && best_curl=$c
done
cmp -s "$work/ours/part1" "$work/curl/part1" || cmp -s "$work/ours/part1" "$work/part1.bin" || echo "warning: part 1 differs" >&2
purge
echo "best: ours ${best_ours} ms, curl ${best_curl} ms, ratio $(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN{printf "%.2f", a/b}') (goal <= 1.0)"
