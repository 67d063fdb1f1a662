#!/usr/bin/env bash
# One entry point for setting up, building, testing and demonstrating the project
# on a fresh Debian 12 machine.
#
#   ./quarn.sh build   install what is missing, build into build/ (programs in build/bin/)
#   ./quarn.sh test    install what is missing, build everything (plus the sanitizer
#                      builds of the core) and run every test
#   ./quarn.sh demo    run the tool's main job against the simulated bus
#   ./quarn.sh bench   run the benchmarks (needs root for the network namespace)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"

jobs=$(nproc 2>/dev/null || echo 2)

# Packages the build, the tests and the demo use.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  libpcap-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libmodbus-dev
  qt6-base-dev libgl-dev fonts-wqy-microhei
  clang libclang-rt-14-dev
  iproute2 tshark xvfb xauth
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
    run_tests build
    # The core handles untrusted bytes from the network: run its tests again under
    # AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_and_build build-asan -DQUARN_CORE_ONLY=ON -DQUARN_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan -L "core|threads"
    # Threaded core tests under ThreadSanitizer.
    configure_and_build build-tsan -DQUARN_CORE_ONLY=ON -DQUARN_SANITIZE=thread
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L threads
    # Untrusted mailbox replies: a bounded libFuzzer run over the reply parser and the
    # CoE response states (clang, with AddressSanitizer and UndefinedBehaviorSanitizer).
    configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUARN_FUZZ=ON \
      -DQUARN_SANITIZE=fuzzer-no-link,address,undefined
    run_tests build-fuzz -L fuzz
    echo "quarn.sh: all tests passed"
    ;;
  demo)
    install_missing
    build_main
    exec "$top/scripts/demo.sh" "$top/build/bin"
    ;;
  bench)
    install_missing
    build_main
    exec "$top/bench/run_benchmarks.sh" "$top/build/bin"
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    [ -z "$cmd" ] && exit 0 || exit 2
    ;;
esac
