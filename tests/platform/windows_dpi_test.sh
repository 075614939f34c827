#!/bin/sh
# The main window's layout at 96, 144 and 192 DPI: each set as the prefix's LogPixels (the
# scale Windows' display settings set), then the layout test run at that scale.
#
#   windows_dpi_test.sh WINE_RUN WINDOW_TEST.exe
set -u
wine_run=$1 exe=$2
status=0
for dpi in 96 144 192; do
  for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || {
      echo "cannot set LogPixels in $key" >&2
      exit 1
    }
  done
  echo "== $dpi DPI"
  TESSARO_EXPECT_DPI=$dpi "$wine_run" "$exe" --gtest_filter='WindowsWindow.TheLayout*' || status=1
done
exit $status
