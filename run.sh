#!/usr/bin/env bash
# Sets up, builds and runs Harbolinth. Usage: ./run.sh [harbolinth-cli arguments]
# Without arguments it starts the window program; without a display (neither DISPLAY nor
# WAYLAND_DISPLAY) it says so and lists the mailbox with harbolinth-cli instead. With
# arguments it runs harbolinth-cli with them.
#
# While no account is configured (or only the demo account), the test mail environment of
# tests/mailenv/ serves as a demo mailbox on this machine: its servers are started (as root,
# through sudo otherwise), its account frank is added with the servers' certificate trusted
# by fingerprint, and its password is handed over in the environment (the window program
# fills it into its login dialog and takes it out of its environment at once).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

harbolinth_install_packages "${HARBOLINTH_BUILD_PACKAGES[@]}"
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
cmake --build build/run -j2 --target harbolinth-cli harbolinth >&2
cli=build/run/cli/harbolinth-cli
window=build/run/app/window/harbolinth

mailenv_value() {
  tests/mailenv/mailenv.sh env | sed -n "s/^export $1=//p" | tr -d "'"
}

start_demo_mailbox() {
  local sudo="" fingerprint
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Its progress goes to standard error: standard output belongs to the program.
  $sudo tests/mailenv/mailenv.sh start >&2
  eval "$(tests/mailenv/mailenv.sh env)"
  # The account trusts the servers' own certificate, the way a user trusts a self-signed one,
  # so the demo needs no certificate bundle of the test suite.
  unset SSL_CERT_FILE
  export HARBOLINTH_PASSWORD="$HARBOLINTH_TEST_FRANK_PASSWORD"
  [ "$1" = configured ] && return 0
  fingerprint=$($sudo openssl x509 -in "$HARBOLINTH_TEST_MAILENV_DIR/tls/server.pem" -noout \
    -fingerprint -sha256 | sed 's/.*=//')
  "$cli" account add "$HARBOLINTH_TEST_FRANK_ADDRESS" \
    --pop3 "$HARBOLINTH_TEST_MAIL_HOST:$HARBOLINTH_TEST_POP3S_PORT" \
    --smtp "$HARBOLINTH_TEST_MAIL_HOST:$HARBOLINTH_TEST_SUBMISSIONS_PORT" \
    --ssl --trust "$fingerprint" >&2
}

demo_address=$(mailenv_value HARBOLINTH_TEST_FRANK_ADDRESS)
accounts=$("$cli" account list | cut -d' ' -f1)
if [ -z "$accounts" ]; then
  start_demo_mailbox new
elif [ "$accounts" = "$demo_address" ]; then
  start_demo_mailbox configured
fi

if [ $# -gt 0 ]; then
  exec "$cli" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置），改为运行 harbolinth-cli ls。" >&2
  exec "$cli" ls
fi
exec "$window"
