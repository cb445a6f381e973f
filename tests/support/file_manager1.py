"""The desktop's file manager as FileRevealerTest meets it on a private session bus: owns
org.freedesktop.FileManager1, appends each ShowItems call to the file named by its first argument
(the method, the URIs and the startup id on one line, separated by tabs), and writes "ready" into
the second once the name is its own."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""

record, ready = sys.argv[1], sys.argv[2]
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(record, "a") as f:
        f.write("\t".join([method] + list(uris) + [startup_id]) + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


def on_name(connection, name):
    with open(ready, "w") as f:
        f.write("ready\n")


def on_lost(connection, name):
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
loop.run()
