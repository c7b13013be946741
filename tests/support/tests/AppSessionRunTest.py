#!/usr/bin/python3
"""Two sessions made by app-session-run, one after the other, each with its own keyring:
a secret stored in the first is found there and is gone in the second. Tests run side
by side, so a keyring store that outlives its session lets one run's secrets replace
another's.

Usage: AppSessionRunTest.py APP_SESSION_RUN
(inside a session it is called again as: AppSessionRunTest.py --probe store|count NAME)
"""

import os
import subprocess
import sys


def probe(action, name):
    import dbus

    bus = dbus.SessionBus()
    service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                             "org.freedesktop.Secret.Service")
    attributes = dbus.Dictionary({"korvex-session-probe": name}, signature="ss")
    if action == "store":
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
        collection = dbus.Interface(
            bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default"),
            "org.freedesktop.Secret.Collection")
        properties = {
            "org.freedesktop.Secret.Item.Label": dbus.String("session probe", variant_level=1),
            "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(attributes, signature="ss", variant_level=1),
        }
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(b"probe"), "text/plain"),
                             signature="oayays")
        collection.CreateItem(properties, secret, True)
    unlocked, locked = service.SearchItems(attributes)
    found = list(unlocked) + list(locked)
    if action == "count":
        # Leaves nothing behind in a store shared by mistake.
        for path in found:
            dbus.Interface(bus.get_object("org.freedesktop.secrets", path), "org.freedesktop.Secret.Item").Delete()
    print(len(found))


def session(runner, action, name):
    result = subprocess.run([runner, sys.executable, os.path.abspath(__file__), "--probe", action, name],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{action} session failed ({result.returncode}): {result.stderr.strip()}")
    return int(result.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--probe":
        probe(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runner = sys.argv[1]
    name = f"korvex-probe-{os.getpid()}"
    stored = session(runner, "store", name)
    if stored != 1:
        sys.exit(f"the first session found {stored} of its own secret, expected 1")
    seen = session(runner, "count", name)
    if seen != 0:
        sys.exit(f"the second session found {seen} secret(s) stored by the first: the keyring store is shared")
    print("each session has a keyring of its own")


if __name__ == "__main__":
    main()
