#!/bin/sh
# Runs a Windows program under wine64 as a Windows machine set to Chinese (code page 936)
# would: the emulator of the cross build.
#
#   cmake/wine-run.sh PROGRAM.exe [ARG...]
#   cmake/wine-run.sh --stop [PROGRAM.exe]   ends the prefix's server and every program in it
#
# The prefix is $TESSARO_WINEPREFIX, else wineprefix/ beside the program's build folder
# (the folder holding CMakeCache.txt above the program), else ~/.cache/tessaro-wine. It is
# made on first use, under a lock so that parallel tests wait for one another.
#
# Wine takes its ANSI code page from the Unix locale variables (LC_ALL first) when it starts,
# and writes it into the prefix's registry itself, so a code page stored there beforehand
# does not hold. LC_ALL=zh_CN.UTF-8 gives 936 even on a machine that has not generated that
# locale (Wine reads the name, not the locale data); GetACP() is checked by a test.
# TESSARO_WINE_LOCALE names another UTF-8 locale, for a Windows of another code page
# (en_US.UTF-8: 1252, ja_JP.UTF-8: 932); a prefix keeps the code page it was first run with
# while its server runs, so give each locale a prefix of its own.
set -u
stop=
if [ "${1:-}" = --stop ]; then stop=1; shift; fi
[ $# -ge 1 ] || [ -n "$stop" ] || { echo "usage: $0 PROGRAM [ARG...] | --stop [PROGRAM]" >&2; exit 2; }

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "$0: wine64 is not installed" >&2; exit 125; }

prefix=${TESSARO_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  d=$(cd "$(dirname "${1:-/}")" 2>/dev/null && pwd) || d=
  while [ -n "$d" ] && [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  if [ -n "$d" ] && [ "$d" != / ]; then
    prefix=$d/wineprefix
  else
    prefix=${XDG_CACHE_HOME:-$HOME/.cache}/tessaro-wine
  fi
fi

# Wine finds the server of a prefix through a folder under $TMPDIR, which every test gets
# afresh (tests/hermetic.sh): left so, each test would start a server of its own on the same
# prefix, and two servers write one registry and keep apart what should be one cookie store.
# One folder beside the prefix makes one server for every program.
mkdir -p "$prefix.tmp"
export TMPDIR="$prefix.tmp"
server="${wine%64}server"
[ -x "$server" ] || server=wineserver

if [ -n "$stop" ]; then
  [ -d "$prefix" ] || exit 0
  WINEPREFIX="$prefix" "$server" -k 2>/dev/null
  WINEPREFIX="$prefix" "$server" -w 2>/dev/null
  exit 0
fi

export WINEPREFIX="$prefix" WINEDEBUG="${TESSARO_WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  LC_ALL="${TESSARO_WINE_LOCALE:-zh_CN.UTF-8}"
unset LANGUAGE

# Wine writes Unix file names in the character set of the Unix locale: where the locale
# has not been generated, setlocale fails, Wine falls back to ASCII and no program can make
# a file or folder with a Chinese name, as every Chinese Windows can. Such a machine gets
# the locale beside the prefix (localedef, from Debian's locales), found through LOCPATH.
language=${LC_ALL%%.*}
if ! locale -a 2>/dev/null | grep -qix "$language\\.utf-\\{0,1\\}8"; then
  locales="$prefix.locale"
  if [ ! -d "$locales/$LC_ALL" ]; then
    mkdir -p "$locales"
    (
      flock 9
      [ -d "$locales/$LC_ALL" ] ||
        localedef -c -i "$language" -f UTF-8 "$locales/$LC_ALL.new" >/dev/null 2>&1 &&
        mv "$locales/$LC_ALL.new" "$locales/$LC_ALL"
    ) 9>"$locales.lock"
  fi
  if [ -d "$locales/$LC_ALL" ]; then export LOCPATH="$locales"; fi
fi

if [ ! -f "$prefix/.tessaro-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.tessaro-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$server" -w 2>/dev/null
      # Wine links the profile's Desktop, Documents... to folders of $HOME, which for a
      # test is a temporary folder that is gone afterwards; dangling, they make the shell
      # fail every folder lookup. The prefix keeps folders of its own instead.
      for link in "$prefix"/drive_c/users/*/*; do
        if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
      done
      touch "$prefix/.tessaro-ready"
    fi
  ) 9>"$prefix.lock"
fi

# The server and Wine's own services (services.exe, winedevice.exe...) outlive a program;
# started by the program itself, they would hold its output open until the server quits, and
# a test would not end before every other test has. So they start here without our output,
# and the server waits a while for the next program, so that programs started one after
# another do not meet a server that is just quitting ("recvmsg: Connection reset by peer").
"$server" -p10 </dev/null >/dev/null 2>&1
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1

exec "$wine" "$@"
