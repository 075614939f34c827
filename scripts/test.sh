#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the normal build (warnings are errors) and its whole suite, end-to-end tests included;
#   2. the Debian package of that build: lintian, the desktop entry and AppStream data
#      validated, both programs run from the unpacked package;
#   3. the suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   4. the download tests under ThreadSanitizer;
#   5. each libFuzzer target for a short while, after replaying its kept regression inputs;
#   6. the Windows build (MinGW-w64) and its tests under Wine, tessaro-http.exe compared byte
#      for byte with the Linux program of stage 1 and run against its event-server,
#      Tessaro.exe driven on a desktop of its own, and the installer written, installed,
#      started and uninstalled.
# Every stage runs; the script fails when any of them failed.
#
#   scripts/test.sh               every stage, once
#   scripts/test.sh --repeat N    the normal build's suite N times, then every test that
#                                 failed at least once (a hunt for flaky tests)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}
repeat=0
failed=()

while [[ $# -gt 0 ]]; do
  case $1 in
    --repeat)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "--repeat needs a count" >&2; exit 2; }
      repeat=$2
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "unknown argument: $1 (see --help)" >&2
      exit 2
      ;;
  esac
done

bash scripts/install-deps.sh || exit 1

# Each stage starts from the same clean world whatever machine or desktop session runs it
# (tests/hermetic-env.sh), and CTest gives every test process a fresh one of its own below it.
. tests/hermetic-env.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-stages.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
stage_number=0

stage() {  # name command...
  local name=$1
  shift
  stage_number=$((stage_number + 1))
  echo
  echo "=== $name ==="
  if ! (hermetic_enter "$scratch/$stage_number" && "$@"); then
    failed+=("$name")
    echo "=== $name: FAILED ==="
  fi
}

configure_build() {  # dir target|all cmake-args...
  local dir=$1 target=$2
  shift 2
  cmake -S "$root" -B "$dir" -DTESSARO_WERROR=ON "$@" >/dev/null &&
    if [[ $target == all ]]; then cmake --build "$dir" -j"$jobs"; else cmake --build "$dir" -j"$jobs" --target $target; fi
}

export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

normal() {
  configure_build build all -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900
}

# The package is made from the normal build (package.sh builds what is missing).
package() {
  local deb
  deb=$(JOBS=$jobs bash scripts/package.sh build | tail -n 1) &&
    bash tests/package/check_deb.sh "$deb"
}

asan() {
  configure_build build-asan all -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=address,undefined \
    -DTESSARO_BUILD_APP=OFF &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1800 -LE 'e2e|bench' \
        -E '^InetTls' &&
    # LeakSanitizer's exit-time scan crashes inside the TLS library's threads; the TLS test
    # runs with the address checks but without that scan.
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
      ctest --test-dir build-asan --output-on-failure --timeout 600 -R '^InetTls'
}

tsan() {
  # The fault test's hundred dropped downloads take minutes under ThreadSanitizer; a quarter
  # of them exercises the same paths.
  configure_build build-tsan "download_tests tessaro-http event-server" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=thread -DTESSARO_BUILD_APP=OFF &&
    TESSARO_FAULT_ROUNDS=25 \
      ctest --test-dir build-tsan --output-on-failure --timeout 1800 -R 'Download' -LE bench
}

fuzz() {
  local dir=build-fuzz status=0
  CC=clang CXX=clang++ configure_build $dir "fuzz_text fuzz_split fuzz_url fuzz_answer fuzz_code_list" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_FUZZ=ON -DTESSARO_BUILD_APP=OFF \
    -DTESSARO_SANITIZE=address,undefined || return 1
  for target in fuzz_text fuzz_split fuzz_url fuzz_answer fuzz_code_list; do
    local kept=tests/fuzz/regressions/$target corpus
    corpus=$(mktemp -d)
    mkdir -p "$kept"
    echo "--- $target: ${fuzz_seconds}s"
    if ! "$dir/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -max_len=256 -print_final_stats=0 \
        -artifact_prefix="$corpus/" "$corpus" "$kept" 2>"$corpus.log"; then
      tail -n 40 "$corpus.log"
      echo "$target found a failing input; it is in $corpus (keep it under $kept)"
      status=1
    else
      grep -E '^Done' "$corpus.log" || true
    fi
  done
  return $status
}

windows() {
  local started=$SECONDS status=0
  TESSARO_WINDOWS_DEPS=1 bash scripts/install-deps.sh &&
    # The Linux program the .exe is compared with, the event-server it talks to and the
    # test program that drives Tessaro.exe on a desktop; already there after the first stage.
    { [[ -x build/tools/tessaro-http && -x build/tools/event-server &&
         -x build/tests/app_exe_e2e_tests ]] ||
      configure_build build "tessaro-http event-server app_exe_e2e_tests"; } &&
    configure_build build-windows all -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_LINUX_HTTP="$root/build/tools/tessaro-http" \
      -DTESSARO_LINUX_EVENT_SERVER="$root/build/tools/event-server" \
      -DTESSARO_LINUX_EXE_E2E="$root/build/tests/app_exe_e2e_tests" &&
    ctest --test-dir build-windows --output-on-failure -j"$jobs" --timeout 600 || status=1
  echo "windows stage: $((SECONDS - started)) s"
  return $status
}

# The normal suite again and again; every run's failures are collected by name.
repeated() {
  configure_build build all -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  local run log status=0
  declare -A times=()
  for ((run = 1; run <= repeat; run++)); do
    log=$root/build/Testing/repeat-$run.log
    mkdir -p "$root/build/Testing"
    echo "--- run $run of $repeat"
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900 >"$log" 2>&1 || status=1
    grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
    while read -r name; do
      times[$name]=$((${times[$name]:-0} + 1))
    done < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - \([^ ]*\) (.*/\1/p' "$log")
  done
  echo
  if [[ ${#times[@]} -eq 0 ]]; then
    echo "No test failed in $repeat runs."
    return $status
  fi
  echo "Tests that failed (failures out of $repeat runs; logs in build/Testing/repeat-*.log):"
  for name in "${!times[@]}"; do printf '  %3d  %s\n' "${times[$name]}" "$name"; done | sort -k2
  return 1
}

if [[ $repeat -gt 0 ]]; then
  stage "build and test, $repeat times" repeated
  [[ ${#failed[@]} -eq 0 ]]
  exit
fi

stage "build and test" normal
stage "Debian package" package
stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer (downloads)" tsan
stage "fuzzing" fuzz
stage "Windows (MinGW-w64, Wine)" windows

echo
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
echo "All stages passed."
