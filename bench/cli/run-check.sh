#!/usr/bin/env bash
# `harbolinth-cli check` on a mailbox of 100 stored files of mixed sizes (10 KB to 6 MiB,
# random and text, plain, packed and of several parts), against curl downloading the same
# mails over one connection. check fetches every part and hashes its attachment as it
# arrives; both sides start from a mailbox whose index the program has read before.
# Goal: check at most 1.2 times curl's wall time. Also printed: curl with each attachment
# decoded (base64 -d) and hashed (sha256sum), the work check does beside the fetching.
# Runs alternate; the best run of each counts.
#
# Usage (as root, mail environment running; uses the account dave, which the test suite
# empties, so do not run it beside the tests):
#   bench/cli/run-check.sh [BUILD_DIR]   (default build/bench)
# FILES (default 100), BLOCK_MB (default 5), RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
files=${FILES:-100}
block_mb=${BLOCK_MB:-5}
runs=${RUNS:-3}
cli=$build_dir/cli/harbolinth-cli
if [ ! -x "$cli" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j2 --target harbolinth-cli
fi
cli=$(realpath "$cli")

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
host=$HARBOLINTH_TEST_MAIL_HOST
address=$HARBOLINTH_TEST_DAVE_ADDRESS
maildir=$(mail_dir_of "$address")

make_work_folder check-bench
write_curl_config "$work/curl.conf" "$address" "$HARBOLINTH_TEST_DAVE_PASSWORD"

# The program in a home of its own, its password from the environment, no keyring.
run_cli() {
  env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" SSL_CERT_FILE="$SSL_CERT_FILE" \
    HARBOLINTH_PASSWORD="$HARBOLINTH_TEST_DAVE_PASSWORD" "$cli" "$@"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
mails_in_box() { find "$maildir"/new "$maildir"/cur -type f 2>/dev/null | wc -l; }


mkdir -p "$work/home" "$work/src"
run_cli account add "$address" --pop3 "$host:$HARBOLINTH_TEST_POP3S_PORT" \
  --smtp "$host:$HARBOLINTH_TEST_SUBMISSIONS_PORT" --ssl --block-mb "$block_mb" >/dev/null 2>&1
# dave's mailbox emptied, as the suite's reset does it: the mails are counted for curl.
empty_mailbox() { find "$maildir"/new "$maildir"/cur -type f -delete; }
empty_mailbox

# Of every ten files: four of 10 KB, three of 300 KB, two of 2 MiB and one of 6 MiB (two
# parts); two in three random (stored as they are), the others text (packed by 7-Zip).
sizes=(10240 10240 10240 10240 307200 307200 307200 2097152 2097152 6291456)
for i in $(seq 1 "$files"); do
  size=${sizes[$(((i - 1) % 10))]}
  if [ $((i % 3)) -ne 0 ]; then
    head -c "$size" /dev/urandom >"$work/src/file$i.bin"
  else
    # yes ends on the broken pipe, which is no failure here.
    yes "line $i of a text file that 7-Zip packs well, $RANDOM" | head -c "$size" >"$work/src/file$i.txt" || true
  fi
done
start=$(now_ms)
run_cli put "$work"/src/* >/dev/null
echo "uploaded $files files in $(($(now_ms) - start)) ms"
rm -rf "$work/src"
# Every mail delivered and listed whole.
deadline=$((SECONDS + 300))
listed_whole() {
  local listing
  listing=$(run_cli ls)
  [ "$(printf '%s\n' "$listing" | grep -c .)" -ge "$files" ] && ! printf '%s\n' "$listing" | grep -q '不完整'
}
until listed_whole; do
  [ $SECONDS -ge $deadline ] && { echo "the files did not arrive whole" >&2; exit 1; }
  sleep 0.5
done
mails=$(mails_in_box)
bytes=$(find "$maildir"/new "$maildir"/cur -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
echo "$files files in $mails mails, $((bytes / 1048576)) MiB of mail"

ours_run() {
  local start=$(now_ms) status=0
  run_cli check >"$work/check.out" 2>"$work/check.err" || status=$?
  local took=$(($(now_ms) - start))
  if [ $status -ne 0 ] || [ "$(grep -c $'\t完整$' "$work/check.out")" -ne "$files" ]; then
    echo "check did not find every file whole (status $status):" >&2
    cat "$work/check.out" "$work/check.err" >&2
    exit 1
  fi
  echo "$took"
}

curl_run() {
  local dir=$work/fetched urls=() i
  rm -rf "$dir" && mkdir -p "$dir"
  for i in $(seq 1 "$mails"); do urls+=("pop3s://$host:$HARBOLINTH_TEST_POP3S_PORT/$i" -o "$dir/mail$i"); done
  local start=$(now_ms)
  curl -s -K "$work/curl.conf" "${urls[@]}"
  local fetched=$(($(now_ms) - start))
  for i in $(seq 1 "$mails"); do
    # The attachment's base64 lines: after the blank line of its part header, up to the boundary.
    awk 'BEGIN{RS="\r\n"} /^Content-Disposition: attachment/{a=1} a&&/^$/{b=1;next} b&&/^--/{exit} b{print}' \
      "$dir/mail$i" | base64 -d | sha256sum >/dev/null
  done
  echo "$fetched $(($(now_ms) - start))"
}

run_cli ls >/dev/null
best_ours=999999 best_curl=999999 best_decoded=999999
for run in $(seq 1 "$runs"); do
  read -r c d < <(curl_run)
  o=$(ours_run)
  echo "run $run: check ${o} ms, curl ${c} ms, curl + base64 -d + sha256sum ${d} ms"
  [ "$o" -lt "$best_ours" ] && best_ours=$o
  [ "$c" -lt "$best_curl" ] && best_curl=$c
  [ "$d" -lt "$best_decoded" ] && best_decoded=$d
done
empty_mailbox
echo "best: check ${best_ours} ms, curl ${best_curl} ms (with decoding and hashing ${best_decoded} ms)," \
  "ratio $(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN{printf "%.2f", a/b}') (goal <= 1.2)"
