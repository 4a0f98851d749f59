#!/usr/bin/python3
"""A tiny org.freedesktop.Notifications service for tests.

Owns the name on the session bus it is given (DBUS_SESSION_BUS_ADDRESS),
writes every Notify call as one JSON line to the output file, and touches the
ready file once the name is owned. With a third argument it also answers as
org.freedesktop.ScreenSaver, reporting that many seconds of session idle time.
Usage: notification_server.py OUT READY [IDLE_SECONDS]
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, out_path):
        super().__init__(bus, PATH)
        self.out_path = out_path
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        record = {
            "app": str(app_name),
            "summary": str(summary),
            "body": str(body),
            "icon": str(app_icon),
            "actions": [str(a) for a in actions],
            "hints": sorted(str(k) for k in hints.keys()),
            "expire": int(expire_timeout),
        }
        with open(self.out_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        nid = self.next_id
        self.next_id += 1
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("velmora-test", "velmora", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, idle_seconds):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.idle_seconds = idle_seconds

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="", out_signature="u")
    def GetSessionIdleTime(self):
        return dbus.UInt32(self.idle_seconds)


def main():
    out_path, ready_path = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, out_path)
    if len(sys.argv) > 3:
        saver_name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus, do_not_queue=True)
        saver = ScreenSaver(bus, int(sys.argv[3]))
    with open(ready_path, "w") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
