#!/usr/bin/env bash
# Slow listing: the first listing of a mailbox of COUNT (default 20,000) everyday mails of a
# few KB, among them one stored file of ten parts, through a proxy that holds every reply
# DELAY ms (default 20), as a distant server does. Printed, with their goals:
#   - with PIPELINING: within 1.5x of one round trip per 64 headers plus the server's time;
#   - without it (the proxy strikes it from CAPA): within 1.1x of one round trip per mail;
#   - cut at half (cancelled) and run again: within 1.1x of the uninterrupted run;
#   - the download of the ten parts after the listing: no whole-mailbox UIDL listing;
#   - the index's heap per mail (goal under 300 bytes) and the peak memory of the process.
# Goes to the plain POP3 listener of the mail environment (CAPA in the clear, so that the
# proxy can strike PIPELINING), as bob, whose other mails are listed too.
#
# Usage (as root, with the mail environment running: tests/mailenv/mailenv.sh start):
#   bench/pop3/run-pop3-slow-listing.sh [BUILD_DIR]   (default build/bench, configured if missing)
# COUNT and DELAY as above; SLOW_LISTING_BENCH names a prebuilt program; PIPELINED_ONLY=1
# leaves out the listings without PIPELINING (about ten minutes at 20,000 mails).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/bench}
count=${COUNT:-20000}
delay=${DELAY:-20}

bench=${SLOW_LISTING_BENCH:-$build_dir/bench/pop3/pop3_slow_listing_bench}
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target pop3_slow_listing_bench
fi

eval "$(tests/mailenv/mailenv.sh env)"
. bench/mailenv-bench.sh
address=$HARBOLINTH_TEST_BOB_ADDRESS
export HARBOLINTH_BENCH_PASSWORD=$HARBOLINTH_TEST_BOB_PASSWORD
maildir=$(mail_dir_of "$address")
marker="hb-slow-listing-$$"
mails=$(mktemp -d /tmp/harbolinth-slow-listing.XXXXXX)

# Files removed behind Dovecot's back stay in its listings until it syncs the folder.
remove_mails() {
  { grep -l -s -F -m1 "$1" "$maildir"/new/* "$maildir"/cur/* 2>/dev/null || true; } | xargs -r rm -f
  doveadm force-resync -u "$address" INBOX 2>/dev/null || true
}
remove_mails "hb-slow-listing-"  # left by an interrupted run
trap 'remove_mails "$marker"; rm -rf "$mails"' EXIT

python3 - "$mails" "$count" "$marker" "$address" <<'PYTHON'
import base64, os, sys
folder, count, marker, address = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
date = "Fri, 05 Jan 2024 10:00:00 +0800"
text = ("Everyday mail, a line of it. " * 3 + "\r\n") * 30
for i in range(count):
    with open(os.path.join(folder, f"{i:06d}"), "w", newline="") as out:
        out.write(f"From: someone{i % 97}@example.test\r\nTo: {address}\r\n"
                  f"Subject: {marker} everyday {i}\r\nDate: {date}\r\n"
                  f"Message-ID: <{marker}.{i}@example.test>\r\n"
                  "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + text)
part = base64.encodebytes(os.urandom(3000)).decode().replace("\n", "\r\n")
for i in range(10):
    with open(os.path.join(folder, f"part{i}"), "w", newline="") as out:
        out.write(f"From: {address}\r\nTo: {address}\r\nSubject: {marker}-file.bin/10/{i}/0\r\n"
                  f"Date: {date}\r\nMessage-ID: <{marker}.part{i}@example.test>\r\n"
                  "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                  "--b\r\nContent-Type: application/octet-stream; name=\"part\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" + part + "--b--\r\n")
PYTHON
tests/mailenv/mailenv.sh deliver "${address%@*}" "$mails" >/dev/null
rm -rf "$mails"

"$bench" "$HARBOLINTH_TEST_PLAIN_POP3_IP" "$HARBOLINTH_TEST_PLAIN_POP3_PORT" "$address" "$delay" \
  "$marker-file.bin" ${PIPELINED_ONLY:+pipelined-only} >/dev/null
