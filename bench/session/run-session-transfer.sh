#!/usr/bin/env bash
# A file through the whole program, up and down, over implicit TLS, beside the same work done
# with ordinary tools.
#   upload:   ours = session_transfer_bench upload (7-Zip volumes of the block size at the
#             level the program picks, one mail per volume on one SMTP connection, mailed
#             while 7-Zip packs where it can);
#             reference = 7zz packing the same volumes (-mx=0 for random data, -mx=1 for
#             text) + curl sending the same mails (composed byte for byte as the program
#             composes them) over one connection.
#   download: ours = session_transfer_bench download (one RETR per part, its attachment
#             decoded as the mail arrives, 7-Zip extraction into the destination);
#             reference = curl fetching the same mails over one connection + base64 -d of
#             each attachment + 7zz extracting the volumes.
# DATA=random (default): goal upload <= 1.3 times curl's sending alone, download <= 1.1
# times curl's fetching and decoding. DATA=text (a generated CSV log): goal upload <= 1.3
# times the slower of 7zz -mx=1 alone and curl sending its mails alone, with the mailed
# bytes at most 1.2 times those. Both print the most the account's Temp held during the
# upload (goal: 4 blocks) and the most Temp and the destination held during the download
# (goal: the file plus 4 blocks). Runs alternate; the best run of each counts.
#
# Usage (as root, mail environment running; uses the account dave, which the test suite
# empties, so do not run it beside the tests):
#   bench/session/run-session-transfer.sh [BUILD_DIR]   (default build/bench)
# SIZE_MIB (default 100; 160 for text), BLOCK_MB (default 5), RUNS (default 3), DATA.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
data=${DATA:-random}
if [ "$data" = text ]; then size_mib=${SIZE_MIB:-160}; level=1; else size_mib=${SIZE_MIB:-100}; level=0; fi
block_mb=${BLOCK_MB:-5}
runs=${RUNS:-3}
bench=$build_dir/bench/session/session_transfer_bench
composer=$build_dir/bench/smtp/smtp_upload_bench
if [ ! -x "$bench" ] || [ ! -x "$composer" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j2 --target session_transfer_bench smtp_upload_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
host=$HARBOLINTH_TEST_MAIL_HOST
export HARBOLINTH_BENCH_ADDRESS=$HARBOLINTH_TEST_DAVE_ADDRESS
export HARBOLINTH_BENCH_PASSWORD=$HARBOLINTH_TEST_DAVE_PASSWORD
address=$HARBOLINTH_BENCH_ADDRESS
maildir=$(mail_dir_of "$address")

make_work_folder session-bench
write_curl_config "$work/curl.conf" "$address" "$HARBOLINTH_BENCH_PASSWORD"

name=bench-$$.bin
if [ "$data" = text ]; then
  name=bench-$$.csv
  awk -v bytes=$((size_mib * 1048576)) 'BEGIN {
    srand(7)
    while (n < bytes) {
      line = sprintf("2026-12-%02d %02d:%02d:%02d,host%02d,%s,/api/v1/items/%d,%d,%d ms\n", \
        1 + int(rand() * 28), int(rand() * 24), int(rand() * 60), int(rand() * 60), int(rand() * 40), \
        (rand() < 0.8 ? "GET" : "POST"), int(rand() * 100000), (rand() < 0.9 ? 200 : 404), int(rand() * 900))
      printf "%s", line; n += length(line)
    }
  }' >"$work/$name"
  truncate -s $((size_mib * 1048576)) "$work/$name"
else
  head -c $((size_mib * 1048576)) /dev/urandom >"$work/$name"
fi
volume_kb=$((block_mb * 1024))
# The number of parts is counted, not computed: the volumes of a first packing.
7zz a -t7z -y -bsp0 -bso0 -spd "-mx=$level" -mmt=on "-v${volume_kb}k" -- "$work/count/$name" "$work/$name"
parts=$(find "$work/count" -type f | wc -l)
rm -rf "$work/count"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
mails_in_box() { find "$maildir"/new "$maildir"/cur -type f 2>/dev/null | wc -l; }
mailed_bytes() { find "$maildir"/new "$maildir"/cur -type f -printf '%s\n' 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'; }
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
  7zz a -t7z -y -bsp0 -bso0 -spd "-mx=$level" -mmt=on "-v${volume_kb}k" -- "$work/vol/$name" "$work/$name"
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
best_up="" best_send="" best_pack="" best_down="" best_fetch="" best_unpack="" temp_peak="" disk_peak=""
ours_bytes=0 ref_bytes=0
for run in $(seq 1 "$runs"); do
  read -r up temp < <("$bench" upload "$work/$name" "$block_mb" | sed -n 's/^upload_ms=\([0-9]*\) temp_peak_bytes=\([0-9]*\)/\1 \2/p')
  wait_for_mails "$parts"
  ours_bytes=$(mailed_bytes)
  rm -rf "$work/out" && mkdir -p "$work/out"
  read -r down disk < <("$bench" download "$name" "$work/out" | sed -n 's/^download_ms=\([0-9]*\).*disk_peak_bytes=\([0-9]*\)/\1 \2/p')
  cmp -s "$work/out/$name" "$work/$name" || { echo "our download differs" >&2; exit 1; }
  read -r fetch unpack < <(curl_fetch)
  cmp -s "$work/unpacked/$name" "$work/$name" || { echo "curl's download differs" >&2; exit 1; }
  purge

  pack=$(pack_ref)
  rm -rf "$work/mails"
  "$composer" compose "$work/vol" "$work/mails" "$address" >/dev/null
  send=$(curl_send)
  wait_for_mails "$parts"
  ref_bytes=$(mailed_bytes)
  purge
  echo "run $run: upload ours ${up} ms (Temp peak ${temp} B), 7zz ${pack} + curl ${send} ms; download ours ${down} ms (disk peak ${disk} B), curl ${fetch} + 7zz ${unpack} ms"
  best_up=$(min "$best_up" "$up"); best_send=$(min "$best_send" "$send"); best_pack=$(min "$best_pack" "$pack")
  best_down=$(min "$best_down" "$down"); best_fetch=$(min "$best_fetch" "$fetch"); best_unpack=$(min "$best_unpack" "$unpack")
  temp_peak=$(min "$temp_peak" "$temp"); disk_peak=$(min "$disk_peak" "$disk")
done

awk -v u="$best_up" -v p="$best_pack" -v s="$best_send" -v d="$best_down" -v f="$best_fetch" -v x="$best_unpack" \
    -v m="$size_mib" -v n="$parts" -v data="$data" -v level="$level" -v t="$temp_peak" -v k="$disk_peak" \
    -v b="$block_mb" -v ob="$ours_bytes" -v rb="$ref_bytes" 'BEGIN {
  block = b * 1048576; file = m * 1048576
  printf "%d MiB of %s data in %d parts of %d MB, implicit TLS, best of the runs:\n", m, data, n, b
  if (data == "text") {
    slower = p > s ? p : s
    printf "upload:   ours_ms=%d 7zz_mx%d_ms=%d curl_ms=%d ratio_to_slower=%.2f (goal <= 1.3)\n", u, level, p, s, u / slower
    printf "          mailed bytes ours=%d reference=%d ratio=%.2f (goal <= 1.2)\n", ob, rb, ob / rb
  } else {
    printf "upload:   ours_ms=%d curl_ms=%d ratio=%.2f (goal <= 1.3); 7zz -mx=0 alone %d ms\n", u, s, u / s, p
  }
  printf "          Temp peak %.1f MiB = %.2f blocks (goal <= 4)\n", t / 1048576, t / block
  printf "download: ours_ms=%d reference_ms=%d (curl+base64 %d + 7zz %d) ratio=%.2f (goal <= 1.1)\n", d, f + x, f, x, d / (f + x)
  printf "          disk peak %.1f MiB = the file + %.2f blocks (goal <= 4)\n", k / 1048576, (k - file) / block
}'
