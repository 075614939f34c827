# Sourced by tests/hermetic.sh and scripts/test.sh (POSIX sh).
#
# hermetic_enter DIR: makes DIR and points HOME, the XDG folders, the runtime folder and
# TMPDIR into it, and clears what the machine or the user's session would otherwise hand to
# a test: the session bus, display, desktop and toolkit settings, proxies, the locale and
# the time zone. Tests that need a display, a bus or a proxy start their own.
hermetic_enter() {
  for d in "" /home /config /cache /data /state /runtime /tmp; do
    mkdir -p -m 700 "$1$d" || return 1
  done
  export HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
    XDG_DATA_HOME="$1/data" XDG_STATE_HOME="$1/state" XDG_RUNTIME_DIR="$1/runtime" \
    TMPDIR="$1/tmp"
  unset XDG_CONFIG_DIRS XDG_DATA_DIRS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP XDG_SESSION_CLASS XDG_SESSION_ID XDG_SEAT XDG_VTNR DESKTOP_SESSION \
    SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY \
    XAUTHORITY GTK_MODULES GTK3_MODULES GTK_THEME GTK_IM_MODULE GDK_BACKEND GDK_SCALE \
    GDK_DPI_SCALE GDK_GL GIO_EXTRA_MODULES GIO_USE_PROXY_RESOLVER GIO_USE_TLS \
    GSETTINGS_SCHEMA_DIR http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY \
    HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_TIME \
    LC_NUMERIC LC_COLLATE
  # Settings live in memory rather than in a dconf database, files stay local files with no
  # virtual-file-system daemon to reach, and no accessibility bus is looked for.
  export GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 LANG=C.UTF-8 TZ=UTC
}
