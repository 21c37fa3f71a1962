#!/usr/bin/python3
"""A stand-in NetworkManager on a private D-Bus bus, for tests.

It owns org.freedesktop.NetworkManager and answers org.freedesktop.DBus.Properties
Get/GetAll for the manager, its devices and their access points, the objects
a client walks to learn the current Wi-Fi's name. The devices come from
--devices, a JSON list of {"type": <NM device type>, "ssid": <text or null>}:
a Wi-Fi device (type 2) with a null ssid has no active access point ("/").
Prints "ready" once the name is owned; runs until SIGTERM.
"""
import argparse
import json
import signal

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.NetworkManager"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/NetworkManager"


class PropertyObject(dbus.service.Object):
    def __init__(self, bus, path, interfaces):
        super().__init__(bus, path)
        self.interfaces = interfaces  # interface name -> {property: value}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return self.interfaces[interface][name]
        except KeyError:
            raise dbus.exceptions.DBusException(
                "no property %s.%s" % (interface, name),
                name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.interfaces.get(interface, {}), signature="sv")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bus", required=True, help="address of the bus to join")
    parser.add_argument("--devices", required=True, help="JSON list of devices")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.bus)
    objects = []
    device_paths = []
    for i, device in enumerate(json.loads(args.devices)):
        path = "%s/Devices/%d" % (ROOT, i + 1)
        device_paths.append(dbus.ObjectPath(path))
        interfaces = {SERVICE + ".Device": {"DeviceType": dbus.UInt32(device["type"])}}
        if device["type"] == 2:
            ap_path = "/"
            if device.get("ssid") is not None:
                ap_path = "%s/AccessPoint/%d" % (ROOT, i + 1)
                ssid = dbus.Array(bytearray(device["ssid"].encode("utf-8")), signature="y")
                objects.append(PropertyObject(bus, ap_path, {SERVICE + ".AccessPoint": {"Ssid": ssid}}))
            interfaces[SERVICE + ".Device.Wireless"] = {"ActiveAccessPoint": dbus.ObjectPath(ap_path)}
        objects.append(PropertyObject(bus, path, interfaces))
    objects.append(PropertyObject(bus, ROOT, {SERVICE: {"Devices": dbus.Array(device_paths, signature="o")}}))
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
