#!/usr/bin/env bash
# Sets up, builds and runs every test.
# Usage: ./test.sh [--sanitize address,undefined|thread] [--with-sanitizers]
#   --sanitize LIST    the suite built and run with these sanitizers instead (build/test-LIST)
#   --with-sanitizers  after the plain suite, the whole suite again under AddressSanitizer and
#                      UndefinedBehaviorSanitizer, then the threading tests under
#                      ThreadSanitizer. CI (CI=true) always does this.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

sanitize=""
with_sanitizers=""
[ "${CI:-}" = "true" ] && with_sanitizers=1
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --with-sanitizers) with_sanitizers=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

harbolinth_install_packages "${HARBOLINTH_BUILD_PACKAGES[@]}"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# The tests whose subject is threads: the pool, events, AsyncResult and the queued drive
# calls, ThreadBase, the log manager, the job manager with its executor, the relay, and the
# volume stream that feeds 7-Zip while its parts are mailed.
readonly THREADING_TESTS='(^|/)(ThreadPoolTest|EventTest|EventWaitTest|AsyncResultTest|TreeStoreRemoteImplBaseTest|ThreadBaseTest|LogMgrTest|FileLoggerTest|TransferTest|FileJobTest|Relay[A-Za-z]*Test|JobEventBridgeTest|FamilyCommandsTest|VolumeStreamTest)\.'
readonly THREADING_TARGETS=(platform_test store_test infra_test transfer_test mail_net_mailenv_test transfers_core_test transform_test)

# configure DIR SANITIZERS: a build tree of the suite. Warnings count in the plain build only:
# with the sanitizers' instrumentation GCC warns falsely inside the standard library
# (-Wmaybe-uninitialized in std::regex, -Wtsan on fences).
configure() {
  local warnings_fail=$werror
  [ -n "$2" ] && warnings_fail=OFF
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHARBOLINTH_WERROR=$warnings_fail -DHARBOLINTH_SANITIZE="$2"
}

# checked COMMAND...: runs a ctest command line. Under CI a test that skipped fails the run as
# well: there a skip means that something the tests need (the mail servers, the keyring) was
# missing, and a green run would hide it.
checked() {
  local log status=0
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  if [ "${CI:-}" = "true" ] && grep -q '(Skipped)' "$log"; then
    echo "CI: tests were skipped; under CI every test must run." >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

readonly KEYRING_TESTS='^CredentialStoreKeyringTest\.'

# run_suite DIR [ctest options...]: the credential-store tests need a session bus with an
# unlocked keyring of their own; everything else runs side by side.
run_suite() {
  local dir="$1"
  shift
  checked tests/keyring/with-keyring.sh env HARBOLINTH_REQUIRE_KEYRING=1 \
    ctest --test-dir "$dir" -R "$KEYRING_TESTS" --output-on-failure --no-tests=error "$@"
  checked ctest --test-dir "$dir" -E "$KEYRING_TESTS" --output-on-failure -j2 --timeout 600 \
    --no-tests=error "$@"
}

stage_start=$SECONDS
stage_times=()
# end_stage NAME: remembers how long the stage since the last one took.
end_stage() {
  stage_times+=("$1: $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}

build_dir=build/test
[ -n "$sanitize" ] && build_dir="build/test-${sanitize//,/-}"

configure "$build_dir" "$sanitize"
cmake --build "$build_dir" -j2

# The fuzz targets are built whenever clang is there, so they cannot rot, and each replays its
# seeds (findings kept as seeds stay fixed).
fuzz=""
if command -v clang++ >/dev/null && [ -z "$sanitize" ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHARBOLINTH_TESTS=OFF -DHARBOLINTH_FUZZ=ON -DHARBOLINTH_WERROR=$werror
  cmake --build build/fuzz -j2
  fuzz=1
elif [ "${CI:-}" = "true" ]; then
  echo "CI: clang is missing, the fuzz targets cannot be built." >&2
  exit 1
fi
end_stage "build"

# The real mail and proxy servers the integration tests talk to, on loopback.
if [ "$(id -u)" -eq 0 ]; then
  tests/mailenv/mailenv.sh start
  trap 'tests/mailenv/mailenv.sh stop >/dev/null 2>&1 || true' EXIT
  # Every daemon up and every port answering, or the suite would fail for the wrong reason.
  tests/mailenv/mailenv.sh status >/dev/null || { tests/mailenv/mailenv.sh status >&2; exit 1; }
  eval "$(tests/mailenv/mailenv.sh env)"
elif [ "${CI:-}" = "true" ]; then
  echo "CI: not root, so the mail environment cannot start; its tests would not run." >&2
  exit 1
else
  echo "Not root: the mail environment is not started; its tests are skipped." >&2
  export HARBOLINTH_NO_MAILENV=1
fi

# A sanitizer's report ends the process with a failing exit code, so the test fails.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
# What the system libraries of the window tests keep until exit is not a leak of ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

if [ -n "$fuzz" ]; then
  ctest --test-dir build/fuzz --output-on-failure -j2 --no-tests=error
  end_stage "fuzz seeds"
fi

run_suite "$build_dir"
end_stage "suite${sanitize:+ ($sanitize)}"

if [ -n "$with_sanitizers" ] && [ -z "$sanitize" ]; then
  configure build/test-address-undefined address,undefined
  cmake --build build/test-address-undefined -j2
  end_stage "build (address,undefined)"
  run_suite build/test-address-undefined
  end_stage "suite (address,undefined)"

  configure build/test-thread thread
  cmake --build build/test-thread -j2 --target "${THREADING_TARGETS[@]}"
  end_stage "build (thread)"
  checked ctest --test-dir build/test-thread -R "$THREADING_TESTS" --output-on-failure -j2 \
    --timeout 600 --no-tests=error
  end_stage "threading tests (thread)"
fi

printf 'Stage times:\n'
printf '  %s\n' "${stage_times[@]}"
