#!/usr/bin/python3
"""Reads and presses the tray menu that an app exports on the session bus.

  dbusmenu.py layout PID        the menu's items as JSON, in order
  dbusmenu.py click PID LABEL   sends "clicked" to the item with that label
  dbusmenu.py title PID         the indicator's title
  dbusmenu.py icon PID          the indicator's icon

The app is found by the process id that owns its bus connection.
"""
import json
import sys
import time

import dbus

ITEM = "/org/ayatana/NotificationItem/rozid"


def bus_name(bus, pid):
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            owner = daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")
        except dbus.DBusException:
            continue
        if int(owner) != pid:
            continue
        try:
            obj = bus.get_object(name, ITEM + "/Menu")
            obj.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
            return name
        except dbus.DBusException:
            continue
    return None


def items(bus, name):
    menu = bus.get_object(name, ITEM + "/Menu")
    _rev, (_root, _props, children) = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    out = []
    for child in children:
        cid, props, _sub = child
        out.append({
            "id": int(cid),
            "type": str(props.get("type", "standard")),
            "label": str(props.get("label", "")),
            "enabled": bool(props.get("enabled", True)),
            "toggle": str(props.get("toggle-type", "")),
            "checked": int(props.get("toggle-state", 0)) if "toggle-state" in props else None,
        })
    return out


def main():
    cmd, pid = sys.argv[1], int(sys.argv[2])
    bus = dbus.SessionBus()
    name = None
    deadline = time.time() + 10
    while name is None and time.time() < deadline:
        name = bus_name(bus, pid)
        if name is None:
            time.sleep(0.1)
    if name is None:
        print("no tray menu of process %d on the bus" % pid, file=sys.stderr)
        return 1
    if cmd == "layout":
        print(json.dumps(items(bus, name), ensure_ascii=False))
    elif cmd == "click":
        label = sys.argv[3]
        for item in items(bus, name):
            if item["label"] == label:
                menu = bus.get_object(name, ITEM + "/Menu")
                menu.Event(item["id"], "clicked", dbus.String("", variant_level=1), dbus.UInt32(int(time.time())),
                           dbus_interface="com.canonical.dbusmenu")
                return 0
        print("no item labelled %s" % label, file=sys.stderr)
        return 1
    elif cmd in ("title", "icon"):
        obj = bus.get_object(name, ITEM)
        prop = "Title" if cmd == "title" else "IconName"
        print(obj.Get("org.kde.StatusNotifierItem", prop, dbus_interface="org.freedesktop.DBus.Properties"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
