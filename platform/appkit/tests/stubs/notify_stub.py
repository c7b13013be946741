"""A notification server for tests: records every call as a JSON line."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.next_id = 1
        self.known = set()

    def record(self, entry):
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        if replaces_id in self.known:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
            self.known.add(nid)
        self.record({"call": "Notify", "app": str(app), "replaces_id": int(replaces_id),
                     "id": nid, "summary": str(summary), "body": str(body)})
        return nid

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.record({"call": "CloseNotification", "id": int(nid)})
        self.known.discard(int(nid))
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["test-notify", "korvex", "1", "1.2"]

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(sys.argv[1], "a") as log:
        server = Server(bus, log)
        # The name comes last, so a client that sees it finds the object ready.
        name = dbus.service.BusName(NAME, bus)
        GLib.MainLoop().run()
        del server, name


if __name__ == "__main__":
    main()
