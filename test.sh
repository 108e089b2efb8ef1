#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: ./test.sh [--sanitize address,undefined|thread]
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

sanitize=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

harbolinth_install_packages "${HARBOLINTH_BUILD_PACKAGES[@]}"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

build_dir=build/test
[ -n "$sanitize" ] && build_dir="build/test-${sanitize//,/-}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHARBOLINTH_WERROR=$werror -DHARBOLINTH_SANITIZE="$sanitize"
cmake --build "$build_dir" -j2

# The fuzz targets are built (not run) whenever clang is there, so they cannot rot.
if command -v clang++ >/dev/null && [ -z "$sanitize" ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHARBOLINTH_TESTS=OFF -DHARBOLINTH_FUZZ=ON -DHARBOLINTH_WERROR=$werror
  cmake --build build/fuzz -j2
fi

# The real mail and proxy servers the integration tests talk to, on loopback.
if [ "$(id -u)" -eq 0 ]; then
  tests/mailenv/mailenv.sh start
  trap 'tests/mailenv/mailenv.sh stop >/dev/null 2>&1 || true' EXIT
  eval "$(tests/mailenv/mailenv.sh env)"
else
  echo "Not root: the mail environment is not started; its tests are skipped." >&2
  export HARBOLINTH_NO_MAILENV=1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The credential-store tests need a session bus with an unlocked keyring of their own.
tests/keyring/with-keyring.sh env HARBOLINTH_REQUIRE_KEYRING=1 \
  ctest --test-dir "$build_dir" -R '^CredentialStoreKeyringTest\.' --output-on-failure

ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600
