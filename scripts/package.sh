#!/usr/bin/env bash
# Builds the Debian package of Tessaro: installs the Debian packages that are missing,
# builds what the package ships in BUILD_DIR and packs what the install rules install with CPack. The package's
# runtime dependencies are computed from the binaries (dpkg-shlibdeps). Prints its path.
#
#   scripts/package.sh [BUILD_DIR]      (default: build)
#   sudo apt-get install ./build/tessaro_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
bash "$root/scripts/install-deps.sh"
# A build folder made before keeps its settings (test.sh's has warnings as errors).
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Only what the package ships (the target "shipped"): the tests and benchmarks are no part
# of it.
cmake --build "$build" --target shipped -j"${JOBS:-$(nproc)}" >&2
rm -f "$build"/tessaro_*.deb
(cd "$build" && cpack -G DEB >&2)
package=$(ls "$build"/tessaro_*.deb)
echo "$package"
