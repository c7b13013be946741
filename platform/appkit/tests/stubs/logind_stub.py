"""A logind stand-in for tests: Inhibit hands out real pipe descriptors and the test
can make it announce sleep and wake-up."""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
CONTROL = "org.korvexvpn.LogindStub"


class Manager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.held = {}

    def record(self, entry):
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        self.held[read_end] = (str(what), str(mode))
        self.record({"event": "Inhibit", "what": str(what), "who": str(who), "mode": str(mode)})
        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, self.released)
        fd = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return fd

    def released(self, fd, condition):
        what, mode = self.held.pop(fd, ("?", "?"))
        os.close(fd)
        self.record({"event": "released", "what": what, "mode": mode})
        return False

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def Announce(self, sleeping):
        self.PrepareForSleep(sleeping)

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, sleeping):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(sys.argv[1], "a") as log:
        manager = Manager(bus, log)
        name = dbus.service.BusName(NAME, bus)
        GLib.MainLoop().run()
        del manager, name


if __name__ == "__main__":
    main()
