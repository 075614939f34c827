#!/usr/bin/env python3
# What a desktop hears of the program on a session bus of the test's own: the launcher
# entries that docks read, and the notifications, for which it is the server. One line a
# message in OUTPUT, "ready" first once it owns the notification server's name.
#
#   desktop_listener.py BUS_ADDRESS OUTPUT
import sys

from gi.repository import Gio, GLib

address, output = sys.argv[1], sys.argv[2]
log = open(output, "a", buffering=1, encoding="utf-8")
bus = Gio.DBusConnection.new_for_address_sync(
    address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None,
    None,
)


def on_launcher(_conn, _sender, _path, _iface, _signal, params):
    uri, props = params.unpack()
    log.write(
        "launcher %s progress=%.3f visible=%s urgent=%s\n"
        % (uri, props.get("progress", -1.0), props.get("progress-visible"), props.get("urgent"))
    )


bus.signal_subscribe(
    None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
    Gio.DBusSignalFlags.NONE, on_launcher,
)

NODE = Gio.DBusNodeInfo.new_for_xml(
    """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>"""
)
last_id = [0]


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method == "Notify":
        _app, replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
        last_id[0] = replaces or last_id[0] + 1
        log.write(
            "notify replaces=%d summary=%s entry=%s body=%s\n"
            % (replaces, summary, hints.get("desktop-entry", ""), body)
        )
        invocation.return_value(GLib.Variant("(u)", (last_id[0],)))
    else:
        invocation.return_value(GLib.Variant("(as)", (["body"],)))


bus.register_object("/org/freedesktop/Notifications", NODE.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(
    bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
    lambda *_: log.write("ready\n"), None,
)
GLib.MainLoop().run()
