#!/usr/bin/env bash
# One entry point for setting up, building, testing and demonstrating the project
# on a fresh Debian 12 machine.
#
#   ./quarn.sh build   install what is missing, build into build/ (programs in build/bin/)
#   ./quarn.sh test    install what is missing, build everything (plus the sanitizer
#                      builds of the core) and run every test
#   ./quarn.sh package build the Debian package (build/packages/quarn_VERSION_ARCH.deb)
#                      and print its path
#   ./quarn.sh demo    the test tool's window with a simulated Quarn card (under Xvfb
#                      without a display: a picture of the IO page, whose path it prints)
#   ./quarn.sh demo-cli  quarnctl against a simulated card on a veth pair (needs root)
#   ./quarn.sh bench   build in release mode (build-release/) and print the table of the
#                      master at wire speed (needs root for the network namespaces)
#   ./quarn.sh fuzz MINUTES
#                      run every fuzz target for MINUTES minutes, growing its corpus
#   ./quarn.sh soak MINUTES | soak --seed N [MINUTES]
#                      the master under random faults (a new seed, or replay seed N)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"

jobs=$(nproc 2>/dev/null || echo 2)

# Packages the build, the tests and the demo use.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  libpcap-dev libcap-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libmodbus-dev
  qt6-base-dev libgl-dev fonts-wqy-microhei
  clang libclang-rt-14-dev
  iproute2 tshark xvfb xauth
  help2man librsvg2-bin lintian adduser libcap2-bin passwd
  libsqlite3-dev libpq-dev postgresql util-linux
)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; return; fi
    echo "quarn.sh: packages are missing and this is not root (and sudo is not available): $*" >&2
    exit 1
  fi
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "quarn.sh: installing ${missing[*]}"
  local su
  su=$(need_root "${missing[*]}")
  # tshark asks whether non-root users may capture; answer it so the install never waits.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $su debconf-set-selections 2>/dev/null || true
  $su env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $su env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$top/$dir" -j "$jobs"
}

build_main() { configure_and_build build; }

fuzz_targets=(mailbox frame sii pdo host card_serial com_port_name)
build_fuzz() {
  configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUARN_FUZZ=ON \
    -DQUARN_SANITIZE=fuzzer-no-link,address,undefined
}

# Runs every fuzz target for $1 minutes, as many at a time as there are cores. Each keeps
# what it found in build-fuzz/long/NAME between runs; a crash is saved as
# build-fuzz/long/NAME-crash-* and fails the command (it belongs in the corpus, with a fix).
run_fuzz() {
  local minutes=$1 name pids=() failed=0
  mkdir -p "$top/build-fuzz/long"
  for name in "${fuzz_targets[@]}"; do
    mkdir -p "$top/build-fuzz/long/$name"
    (cd "$top/build-fuzz/long" &&
      "$top/build-fuzz/bin/fuzz_$name" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$name-crash-" "$name" "$top/tests/fuzz/corpus/$name" \
        >"$name.log" 2>&1) &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}" || failed=1; pids=("${pids[@]:1}"); fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for name in "${fuzz_targets[@]}"; do
    local log="$top/build-fuzz/long/$name.log"
    printf 'fuzz_%s: %s executions, corpus %s files, %s\n' "$name" \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
      "$(find "$top/build-fuzz/long/$name" -type f | wc -l)" \
      "$(grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error\|deadly signal' "$log" && echo "CRASH (see $log)" || echo "no crash")"
  done
  return $failed
}

run_tests() { # dir, ctest args...
  local dir=$1; shift
  (cd "$top/$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

cmd=${1:-}
case "$cmd" in
  build)
    install_missing
    build_main
    echo "quarn.sh: programs are in build/bin/"
    ;;
  test)
    install_missing
    build_main
    run_tests build -LE package
    # The Debian package: built once, its contents and lintian checked, then installed,
    # used by a throwaway user and removed again on this machine (as root).
    run_tests build -L package
    # The core handles untrusted bytes from the network: run its tests again under
    # AddressSanitizer and UndefinedBehaviorSanitizer.
    # The test tool's windows run there too, under Qt's offscreen platform.
    configure_and_build build-asan -DQUARN_CORE_ONLY=ON -DQUARN_WITH_WINDOW=ON -DQUARN_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions="$top/tests/app/lsan.supp":print_suppressions=0 \
      run_tests build-asan -L "core|threads|window"
    # Threaded core tests under ThreadSanitizer.
    configure_and_build build-tsan -DQUARN_CORE_ONLY=ON -DQUARN_SANITIZE=thread
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L threads
    # Untrusted bytes: a bounded libFuzzer run of every parser of them (frames, SII images,
    # mailbox and CoE replies, PDO replies), with clang, AddressSanitizer and
    # UndefinedBehaviorSanitizer.
    build_fuzz
    run_tests build-fuzz -L fuzz
    echo "quarn.sh: all tests passed"
    ;;
  package)
    install_missing
    build_main
    (cd "$top/build" && cpack -G DEB >"$top/build/cpack.log" 2>&1) || { cat "$top/build/cpack.log" >&2; exit 1; }
    deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$top/build/cpack.log")
    [ -n "$deb" ] && [ -f "$deb" ] || { cat "$top/build/cpack.log" >&2; exit 1; }
    echo "quarn.sh: the Debian package is $deb"
    ;;
  demo)
    install_missing
    build_main
    exec "$top/scripts/demo.sh" "$top/build/bin" "$top/build"
    ;;
  demo-cli)
    install_missing
    build_main
    exec "$top/scripts/demo_cli.sh" "$top/build/bin"
    ;;
  bench)
    install_missing
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" -j "$jobs" --target quarn-sim bench_wire bench_scan bench_io_page bench_ad_stability bench_self_test bench_serial_delivery bench_loss_table bench_records
    exec "$top/bench/run_benchmarks.sh" "$top/build-release/bin"
    ;;
  soak)
    shift
    seed_args=()
    if [ "${1:-}" = "--seed" ]; then
      [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: ./quarn.sh soak MINUTES | soak --seed N [MINUTES]" >&2; exit 2; }
      seed_args=(--seed "$2")
      shift 2
    fi
    minutes=${1:-1}
    if ! [[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
      echo "usage: ./quarn.sh soak MINUTES | soak --seed N [MINUTES]" >&2
      exit 2
    fi
    install_missing
    build_main
    exec "$top/build/bin/quarn-soak" --minutes "$minutes" "${seed_args[@]}"
    ;;
  fuzz)
    minutes=${2:-}
    if ! [[ "$minutes" =~ ^[1-9][0-9]*$ ]]; then
      echo "usage: ./quarn.sh fuzz MINUTES" >&2
      exit 2
    fi
    install_missing
    build_fuzz
    run_fuzz "$minutes"
    ;;
  *)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    [ -z "$cmd" ] && exit 0 || exit 2
    ;;
esac
