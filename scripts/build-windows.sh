#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 and leaves them in the build folder
# (BUILD_DIR/app/Tessaro.exe, BUILD_DIR/tools/tessaro-http.exe); installs the cross compiler
# and Wine first when they are missing.
#
#   scripts/build-windows.sh [BUILD_DIR]     (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
TESSARO_WINDOWS_DEPS=1 bash scripts/install-deps.sh
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_WERROR=ON "${@:2}" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
echo "built: $dir/app/Tessaro.exe $dir/tools/tessaro-http.exe"
