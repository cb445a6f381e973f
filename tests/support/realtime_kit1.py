"""RealtimeKit as RealtimeSchedulingTest meets it on a private system bus (DBUS_SYSTEM_BUS_ADDRESS).

Arguments: record ready mode max_realtime_priority rttime_usec_max

Owns org.freedesktop.RealtimeKit1 and gives its properties MaxRealtimePriority (int32) and
RTTimeUSecMax (int64) the numbers it is given, as RealtimeKit does. Each call is appended to the
file `record` as one line of tab-separated fields:

    Get <property>
    MakeThreadRealtime <thread> <priority> <caller's process id> <caller's RLIMIT_RTTIME hard limit>

and "ready" is written into the file `ready` once the name is its own. `mode` says how
MakeThreadRealtime is answered:

    grant   as RealtimeKit answers when it makes the thread real-time: only for a thread of the
            calling process, a priority from 1 to max_realtime_priority and a caller whose
            RLIMIT_RTTIME hard limit is at most rttime_usec_max (read from /proc, as RealtimeKit
            reads it); otherwise AccessDenied. It changes no thread's scheduling.
    refuse  AccessDenied, as RealtimeKit answers when it may not (a policy, too many requests)
    silent  never
"""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.RealtimeKit1"

INTERFACE = """
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime">
      <arg type="t" name="thread" direction="in"/>
      <arg type="u" name="priority" direction="in"/>
    </method>
    <property name="MaxRealtimePriority" type="i" access="read"/>
    <property name="RTTimeUSecMax" type="x" access="read"/>
  </interface>
</node>
"""

record, ready, mode = sys.argv[1], sys.argv[2], sys.argv[3]
properties = {"MaxRealtimePriority": GLib.Variant("i", int(sys.argv[4])),
              "RTTimeUSecMax": GLib.Variant("x", int(sys.argv[5]))}
unanswered = []   # the silent mode's calls, kept so that they are never answered
loop = GLib.MainLoop()


def write_down(*fields):
    with open(record, "a") as f:
        f.write("\t".join(str(field) for field in fields) + "\n")


def caller_pid(connection, sender):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)),
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def rttime_hard_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max realtime timeout"):
                return line[len("Max realtime timeout"):].split()[1]
    return "?"


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Get":   # org.freedesktop.DBus.Properties, handed here as no property getter is given
        _, name = parameters.unpack()
        write_down("Get", name)
        invocation.return_value(GLib.Variant("(v)", (properties[name],)))
        return

    thread, priority = parameters.unpack()
    pid = caller_pid(connection, sender)
    hard = rttime_hard_limit(pid)
    write_down(method, thread, priority, pid, hard)

    if mode == "silent":
        unanswered.append(invocation)
        return

    allowed = (mode == "grant"
               and os.path.exists("/proc/%d/task/%d" % (pid, thread))
               and 1 <= priority <= properties["MaxRealtimePriority"].unpack()
               and hard.isdigit() and int(hard) <= properties["RTTimeUSecMax"].unpack())

    if allowed:
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted")


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/RealtimeKit1", info, on_call, None, None)


def on_name(connection, name):
    with open(ready, "w") as f:
        f.write("ready\n")


def on_lost(connection, name):
    loop.quit()


Gio.bus_own_name(Gio.BusType.SYSTEM, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
