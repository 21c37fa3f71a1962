#!/usr/bin/python3
"""A desktop notification service and screen-saver service on a private
session bus, written from the freedesktop.org interfaces: every Notify,
Inhibit and UnInhibit call is appended to a file as one JSON line. The line
"ready" says both names are owned."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

SCREENSAVER_XML = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

out_path = sys.argv[1]
owned = [0]
counter = [0]


def write(obj):
    with open(out_path, "a") as f:
        f.write(json.dumps(obj) + "\n")


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
        counter[0] += 1
        write({"app": app, "summary": summary, "body": body, "sound": hints.get("sound-name", "")})
        invocation.return_value(GLib.Variant("(u)", (counter[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "sound"],)))
    elif method == "Inhibit":
        app, reason = params.unpack()
        write({"inhibit": app, "reason": reason})
        invocation.return_value(GLib.Variant("(u)", (4242,)))
    elif method == "UnInhibit":
        (cookie,) = params.unpack()
        write({"uninhibit": cookie})
        invocation.return_value(None)
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("test", "pelora", "1", "1.2")))


def on_bus(conn, name):
    if name == "org.freedesktop.Notifications":
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    else:
        node = Gio.DBusNodeInfo.new_for_xml(SCREENSAVER_XML)
        conn.register_object("/org/freedesktop/ScreenSaver", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    owned[0] += 1
    if owned[0] == 2:
        write("ready")


for bus_name in ("org.freedesktop.Notifications", "org.freedesktop.ScreenSaver"):
    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
