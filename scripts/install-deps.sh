#!/usr/bin/env bash
# Installs the Debian packages Tessaro needs to build, run and test, and nothing when all
# of them are present. Runs as root directly; otherwise through sudo, or prints the command.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev glib-networking libjson-glib-dev
  fonts-wqy-microhei
  libutfcpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick openbox
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  nginx-light tinyproxy curl wget iproute2 faketime
  dpkg-dev file lintian desktop-file-utils appstream groff-base bash-completion
  locales unicode-data
)
# dbus-daemon, at-spi2-core, python3-gi and gir1.2-atspi-2.0: the end-to-end tests read the
# message box's labels through the accessibility tree, on a session bus of their own.
# The Windows stage (scripts/build-windows.sh, the windows stage of scripts/test.sh) also
# needs the cross compiler, Wine to run what it built, and NSIS for the installer
# (scripts/build-installer.sh). The locale sources (locales) give the Chinese UTF-8 locale
# that Wine reads file names through (cmake/wine-run.sh) and that the message box test
# shows GTK's Chinese button labels in. unicode-data's UnicodeData.txt is what the build
# generates the table of invisible characters from (cmake/InvisibleCharacters.cmake).
if [[ -n ${TESSARO_WINDOWS_DEPS:-} ]]; then
  packages+=(g++-mingw-w64-x86-64 wine64 nsis)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -eq 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  "${cmd[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  sudo env DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && ${cmd[*]}" >&2
  exit 1
fi
