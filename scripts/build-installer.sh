#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh, which installs what is
# missing) and writes the installer, BUILD_DIR/Tessaro-VERSION-setup.exe, VERSION being the
# project's version. Prints the installer's path as its last line.
#
#   scripts/build-installer.sh [BUILD_DIR]     (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
bash scripts/build-windows.sh "$dir" "${@:2}"
cmake --build "$dir" --target installer
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
installer=$dir/Tessaro-$version-setup.exe
[[ -n $version && -f $installer ]] || { echo "$0: no installer at $installer" >&2; exit 1; }
echo "$installer"
