"""A desktop portal for tests: answers the appearance setting with the scheme given."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, PATH)
        self.scheme = scheme

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if namespace != "org.freedesktop.appearance" or key != "color-scheme":
            raise dbus.exceptions.DBusException("no such setting",
                                                name="org.freedesktop.portal.Error.NotFound")
        # The portal wraps the value in a second variant.
        return dbus.types.UInt32(self.scheme, variant_level=1)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, int(sys.argv[1]))
    name = dbus.service.BusName(NAME, bus)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
