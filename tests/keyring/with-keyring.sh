#!/bin/sh
# Runs a command against a throwaway GNOME Keyring: a private session bus (dbus-run-session),
# a keyring daemon unlocked with a random password, and HOME and the XDG folders in a scratch
# folder that is removed afterwards. The user's own keyring and settings are never touched.
#
#   tests/keyring/with-keyring.sh COMMAND [ARGUMENTS...]
#
# The command sees HARBOLINTH_TEST_KEYRING=1, which the credential tests take as leave to
# write; they skip without it, or fail with HARBOLINTH_REQUIRE_KEYRING=1. The exit status is
# the command's.
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is missing (Debian packages dbus, gnome-keyring)" >&2
    exit 127
  fi
done
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/harbolinth-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"

status=0
env HOME="$scratch/home" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_DATA_HOME="$scratch/home/.local/share" \
    dbus-run-session -- sh -c '
      # The password goes through a pipe, never onto a command line.
      password=$(od -An -N12 -tx1 /dev/urandom | tr -d " \n")
      eval "$(printf "%s" "$password" | gnome-keyring-daemon --unlock --components=secrets)"
      unset password
      export HARBOLINTH_TEST_KEYRING=1
      exec "$@"
    ' with-keyring "$@" || status=$?
exit "$status"
