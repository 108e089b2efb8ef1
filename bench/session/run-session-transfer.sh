#!/usr/bin/env bash
# A 100 MiB file through the whole program, up and down, over implicit TLS, beside the same
# work done with ordinary tools.
#   upload:   ours = session_transfer_bench upload (7-Zip volumes of the block size, one mail
#             per volume on one SMTP connection);
#             reference = 7zz packing the same volumes + curl sending the same mails (composed
#             byte for byte as the program composes them) over one connection.
#   download: ours = session_transfer_bench download (one RETR per part into part files,
#             attachments decoded, 7-Zip extraction into the destination);
#             reference = curl fetching the same mails over one connection + base64 -d of
#             each attachment + 7zz extracting the volumes.
# A file larger than a block always travels as 7-Zip volumes, so 7-Zip's own time is in both
# columns and is printed on its own. Goal: ours at most 1.2 times the reference, that is,
# the program adds nothing beyond 7-Zip's time but what curl needs too. Runs alternate; the
# best run of each counts.
#
# Usage (as root, mail environment running; uses the account dave, which the test suite
# empties, so do not run it beside the tests):
#   bench/session/run-session-transfer.sh [BUILD_DIR]   (default build/bench)
# SIZE_MIB (default 100), BLOCK_MB (default 5), RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
size_mib=${SIZE_MIB:-100}
block_mb=${BLOCK_MB:-5}
runs=${RUNS:-3}
bench=$build_dir/bench/session/session_transfer_bench
composer=$build_dir/bench/smtp/smtp_upload_bench
if [ ! -x "$bench" ] || [ ! -x "$composer" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j2 --target session_transfer_bench smtp_upload_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
host=$HARBOLINTH_TEST_MAIL_HOST
export HARBOLINTH_BENCH_ADDRESS=$HARBOLINTH_TEST_DAVE_ADDRESS
export HARBOLINTH_BENCH_PASSWORD=$HARBOLINTH_TEST_DAVE_PASSWORD
address=$HARBOLINTH_BENCH_ADDRESS
maildir="${HARBOLINTH_MAILENV_MAILROOT:-/var/vmail}/$HARBOLINTH_TEST_MAIL_DOMAIN/${address%@*}/Maildir"

work=$(mktemp -d /tmp/harbolinth-session-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# curl reads the credentials from a file, never from its command line.
quoted=${HARBOLINTH_BENCH_PASSWORD//\\/\\\\}
quoted=${quoted//\"/\\\"}
printf 'user = "%s:%s"\ncacert = "%s"\n' "$address" "$quoted" "$HARBOLINTH_TEST_CA_FILE" >"$work/curl.conf"

name=bench-$$.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$work/$name"
volume_kb=$((block_mb * 1024))
# 7-Zip's volumes of incompressible data come out a little larger than the file, so the
# number of parts is counted, not computed: the volumes of a first packing.
7zz a -t7z -y -bsp0 -bso0 -spd "-v${volume_kb}k" -- "$work/count/$name" "$work/$name"
parts=$(find "$work/count" -type f | wc -l)
rm -rf "$work/count"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
mails_in_box() { find "$maildir"/new "$maildir"/cur -type f 2>/dev/null | wc -l; }
wait_for_mails() {
  local deadline=$((SECONDS + 300))
  until [ "$(mails_in_box)" -ge "$1" ]; do
    [ $SECONDS -ge $deadline ] && { echo "only $(mails_in_box) of $1 mails arrived" >&2; exit 1; }
    sleep 0.2
  done
}
purge() { "$bench" purge; }

# The reference's packing: the volumes the program makes, by 7-Zip alone.
pack_ref() {
  rm -rf "$work/vol" && mkdir -p "$work/vol"
  local start=$(now_ms)
  7zz a -t7z -y -bsp0 -bso0 -spd "-v${volume_kb}k" -- "$work/vol/$name" "$work/$name"
  echo $(($(now_ms) - start))
}

curl_send() {
  local config=$work/send.conf first=1 mail
  : >"$config"
  for mail in "$work"/mails/*.eml; do
    [ $first -eq 1 ] || echo "next" >>"$config"
    first=0
    cat "$work/curl.conf" >>"$config"
    printf 'url = "smtps://%s:%s"\nmail-from = "%s"\nmail-rcpt = "%s"\nupload-file = "%s"\n' \
      "$host" "$HARBOLINTH_TEST_SUBMISSIONS_PORT" "$address" "$address" "$mail" >>"$config"
  done
  local start=$(now_ms)
  curl -sS -K "$config"
  echo $(($(now_ms) - start))
}

curl_fetch() {
  local dir=$work/fetched urls=() i
  rm -rf "$dir" "$work/unpacked" && mkdir -p "$dir" "$work/unpacked"
  for i in $(seq 1 "$parts"); do urls+=("pop3s://$host:$HARBOLINTH_TEST_POP3S_PORT/$i" -o "$dir/mail$i"); done
  local start=$(now_ms)
  curl -s -K "$work/curl.conf" "${urls[@]}"
  for i in $(seq 1 "$parts"); do
    local volume
    volume=$(grep -a -m1 -o 'filename="[^"]*"' "$dir/mail$i" | sed 's/filename="\(.*\)"/\1/')
    awk 'BEGIN{RS="\r\n"} /^Content-Disposition: attachment/{a=1} a&&/^$/{b=1;next} b&&/^--/{exit} b{print}' \
      "$dir/mail$i" | base64 -d >"$dir/$volume"
    rm -f "$dir/mail$i"
  done
  local fetched=$(now_ms)
  7zz x -y -bsp0 -bso0 -p "-o$work/unpacked" -- "$dir/$name.7z.001"
  echo "$((fetched - start)) $(($(now_ms) - fetched))"
}

min() { [ -z "$1" ] || [ "$2" -lt "$1" ] && echo "$2" || echo "$1"; }

purge
best_up="" best_send="" best_pack="" best_down="" best_fetch="" best_unpack=""
for run in $(seq 1 "$runs"); do
  up=$("$bench" upload "$work/$name" "$block_mb" | sed -n 's/^upload_ms=//p')
  wait_for_mails "$parts"
  rm -rf "$work/out" && mkdir -p "$work/out"
  down=$("$bench" download "$name" "$work/out" | sed -n 's/^download_ms=\([0-9]*\).*/\1/p')
  cmp -s "$work/out/$name" "$work/$name" || { echo "our download differs" >&2; exit 1; }
  read -r fetch unpack < <(curl_fetch)
  cmp -s "$work/unpacked/$name" "$work/$name" || { echo "curl's download differs" >&2; exit 1; }
  purge

  pack=$(pack_ref)
  rm -rf "$work/mails"
  "$composer" compose "$work/vol" "$work/mails" "$address" >/dev/null
  send=$(curl_send)
  wait_for_mails "$parts"
  purge
  echo "run $run: upload ours ${up} ms, 7zz ${pack} + curl ${send} ms; download ours ${down} ms, curl ${fetch} + 7zz ${unpack} ms"
  best_up=$(min "$best_up" "$up"); best_send=$(min "$best_send" "$send"); best_pack=$(min "$best_pack" "$pack")
  best_down=$(min "$best_down" "$down"); best_fetch=$(min "$best_fetch" "$fetch"); best_unpack=$(min "$best_unpack" "$unpack")
done

awk -v u="$best_up" -v p="$best_pack" -v s="$best_send" -v d="$best_down" -v f="$best_fetch" -v x="$best_unpack" \
    -v m="$size_mib" -v n="$parts" 'BEGIN {
  printf "%d MiB in %d parts, implicit TLS, best of the runs:\n", m, n
  printf "upload:   ours_ms=%d reference_ms=%d (7zz %d + curl %d) ratio=%.2f; beyond 7-Zip: ours %d vs curl %d, ratio %.2f\n", u, p + s, p, s, u / (p + s), u - p, s, (u - p) / s
  printf "download: ours_ms=%d reference_ms=%d (curl+base64 %d + 7zz %d) ratio=%.2f; beyond 7-Zip: ours %d vs curl %d, ratio %.2f\n", d, f + x, f, x, d / (f + x), d - x, f, (d - x) / f
  printf "goal: ratio <= 1.2\n"
}'
