#!/usr/bin/python3
"""Fake desktop services on the test session's bus, for the program tests:

- org.freedesktop.Notifications: records every notice;
- org.freedesktop.portal.Desktop with FileChooser (SaveFile answers what the control file says),
  OpenURI (records the address), Settings (the appearance setting `color-scheme`: no preference
  unless told), and the proxy resolver (direct) and network monitor (online) that GLib asks once it
  uses the portal;
- a listener for the launcher-entry signal (com.canonical.Unity.LauncherEntry.Update);
- with --tray-host: a tray host's status-notifier watcher (org.kde.StatusNotifierWatcher), which
  records the icons that register with it.

Usage: desktop_services.py <log.jsonl> <control-file> [--tray-host] [--color-scheme N]
Every event is one JSON line in the log. The control file holds the save dialog's next answer: a
path (the user picks it) or "cancel". A line "ready" is logged once every name is owned.
Tests change the colour scheme through the method SetColorScheme(u) of the interface
org.pelora.FakeDesktop at /org/pelora/FakeDesktop on the portal's name: the portal then signals
SettingChanged as a desktop does.
"""
import argparse
import json
import os
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from gi.repository import Gio, GLib

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("control")
parser.add_argument("--tray-host", action="store_true")
parser.add_argument("--color-scheme", type=int, default=0)
ARGS = parser.parse_args()
LOG, CONTROL = ARGS.log, ARGS.control
color_scheme = [ARGS.color_scheme]

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""

PORTAL_XML = """
<node>
<interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
  <method name="SaveFile">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.OpenURI">
  <method name="OpenURI">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.ProxyResolver">
  <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.NetworkMonitor">
  <method name="GetAvailable"><arg type="b" direction="out"/></method>
  <method name="GetMetered"><arg type="b" direction="out"/></method>
  <method name="GetConnectivity"><arg type="u" direction="out"/></method>
  <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
  <method name="CanReach">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="out"/>
  </method>
  <signal name="changed"/>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.Settings">
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <method name="Read">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
</node>"""

PORTAL_PATH = "/org/freedesktop/portal/desktop"

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

CONTROL_XML = """
<node><interface name="org.pelora.FakeDesktop">
  <method name="SetColorScheme"><arg type="u" direction="in"/></method>
</interface></node>"""

tray_items = []


def log(event):
    with open(LOG, "a") as f:
        f.write(json.dumps(event) + "\n")


def plain(value):
    """A GVariant's value as JSON-friendly data (bytes as their length)."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        if len(value) > 64 and all(isinstance(v, int) for v in value):
            return {"bytes": len(value)}
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return {"bytes": len(value)}
    return value


def request_path(sender, options):
    token = options.get("handle_token", "t")
    return f"/org/freedesktop/portal/desktop/request/{sender[1:].replace('.', '_')}/{token}"


def respond_later(conn, sender, path, response, results):
    def emit():
        conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (response, results)))
        return False
    GLib.timeout_add(50, emit)


next_id = [0]


def on_notifications(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        next_id[0] += 1
        log({"event": "notify", "app": app, "summary": summary, "body": body, "icon": icon,
             "hints": {k: plain(v) for k, v in hints.items()}, "timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_portal(conn, sender, path, iface, method, params, invocation):
    if method == "SaveFile":
        parent, title, options = params.unpack()
        log({"event": "save-dialog", "parent": parent, "title": title,
             "current_name": options.get("current_name"), "modal": options.get("modal")})
        handle = request_path(sender, options)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        with open(CONTROL) as f:
            answer = f.read().strip()
        if answer == "cancel":
            respond_later(conn, sender, handle, 1, {})
        else:
            uri = Gio.File.new_for_path(answer).get_uri()
            respond_later(conn, sender, handle, 0, {"uris": GLib.Variant("as", [uri])})
    elif method == "OpenURI":
        parent, uri, options = params.unpack()
        log({"event": "open-uri", "uri": uri})
        handle = request_path(sender, options)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond_later(conn, sender, handle, 0, {})
    elif method == "OpenFile":
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotAllowed", "not offered")
    elif method == "Read":
        namespace, key = params.unpack()
        if (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
            # Like the desktop's portal: the value comes wrapped in a second variant.
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", color_scheme[0])),)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
    elif method == "Lookup":
        invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
    elif method == "GetAvailable":
        invocation.return_value(GLib.Variant("(b)", (True,)))
    elif method == "GetMetered":
        invocation.return_value(GLib.Variant("(b)", (False,)))
    elif method == "GetConnectivity":
        invocation.return_value(GLib.Variant("(u)", (4,)))
    elif method == "GetStatus":
        invocation.return_value(GLib.Variant("(a{sv})", ({"available": GLib.Variant("b", True),
                                                         "metered": GLib.Variant("b", False),
                                                         "connectivity": GLib.Variant("u", 4)},)))
    elif method == "CanReach":
        invocation.return_value(GLib.Variant("(b)", (True,)))
    elif method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_portal_property(conn, sender, path, iface, prop):
    return GLib.Variant("u", 3)


def on_watcher(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item names its object path (its bus name is the caller's) or its bus name.
        bus_name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        item = bus_name + item_path
        tray_items.append(item)
        log({"event": "tray-item", "bus_name": bus_name, "path": item_path})
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
    invocation.return_value(None)


def on_watcher_property(conn, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", tray_items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_control(conn, sender, path, iface, method, params, invocation):
    (color_scheme[0],) = params.unpack()
    log({"event": "color-scheme", "value": color_scheme[0]})
    conn.emit_signal(None, PORTAL_PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                     GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                            GLib.Variant("u", color_scheme[0]))))
    invocation.return_value(None)


def on_launcher_entry(conn, sender, path, iface, signal, params):
    uri, props = params.unpack()
    log({"event": "launcher-entry", "uri": uri, "path": path, "props": props})


def main():
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    for iface in Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces:
        conn.register_object("/org/freedesktop/Notifications", iface, on_notifications, None, None)
    for iface in Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces:
        conn.register_object(PORTAL_PATH, iface, on_portal, on_portal_property, None)
    for iface in Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces:
        conn.register_object("/org/pelora/FakeDesktop", iface, on_control, None, None)
    conn.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                          Gio.DBusSignalFlags.NONE, on_launcher_entry)
    names = ["org.freedesktop.Notifications", "org.freedesktop.portal.Desktop"]
    if ARGS.tray_host:
        for iface in Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces:
            conn.register_object("/StatusNotifierWatcher", iface, on_watcher, on_watcher_property, None)
        names.append("org.kde.StatusNotifierWatcher")
    for name in names:
        reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                               Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            sys.exit(f"cannot own {name}")
    log({"event": "ready"})
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
