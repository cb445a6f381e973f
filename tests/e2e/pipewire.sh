# The standalone program on a private, headless PipeWire: the end-to-end tests and benchmarks
# that run it there source this after harness.sh, call harness_begin, then:
#
#   pipewire_runtime              a private, empty XDG_RUNTIME_DIR (and PIPEWIRE_RUNTIME_DIR):
#                                 no PipeWire, nor the user's, is reachable until pipewire_start
#   pipewire_start QUANTUM        a session bus, PipeWire and WirePlumber of the test's own, the
#                                 graph's clock fixed at 48 kHz and QUANTUM frames a cycle; a
#                                 virtual stereo source ($pipewire_source, the default source) and
#                                 a null stereo sink ($pipewire_sink, the default sink); waits
#                                 until the session manager has made them the defaults
#   pipewire_signal SECONDS       the indexed signal (quorvel_e2e_audio write-indexed-wav) in a
#                                 WAV file on tmpfs, after a second of silence:
#                                 $pipewire_signal_file
#   pipewire_record               pw-record records the sink's monitor into $pipewire_recording
#                                 (raw stereo float, as quorvel_e2e_audio reads it)
#   pipewire_play                 pw-cat plays $pipewire_signal_file into the source's inputs
#   pipewire_stop_recording       stops pw-record; the recording is complete afterwards
#   pipewire_link_through         the source's ports linked straight to the sink's (no program)
#   pipewire_wait_program_linked SECONDS   waits until the program's nodes take the source's
#                                 two channels and give the sink two
#   pipewire_program_nodes        the node.name of each of the program's nodes, one a line
#   pipewire_audio_setup TYPE INPUT OUTPUT [RATE BUFFER]   the wrapper's settings naming a
#                                 device, with a stored rate and buffer size only when given
#
# The players write and read their files in their real-time threads, so the files are on tmpfs
# (a folder of the test's own under /dev/shm). Everything started here stops when the test
# exits, before harness_end runs; the folders go with it.
#
# The tests reach PipeWire's ALSA devices through the configuration that the pipewire-alsa
# package installs ("PipeWire Sound Server", pcm.pipewire, and the default PCM); nothing is
# written to ~/.asoundrc here. Its JACK library is pipewire-jack's.

readonly pipewire_source=quorvel_e2e_source pipewire_sink=quorvel_e2e_sink
# The JACK client names PipeWire gives the two nodes: their descriptions.
readonly pipewire_source_client="Quorvel E2E Source" pipewire_sink_client="Quorvel E2E Sink"
# PipeWire's ALSA devices as the framework lists them: their hints' descriptions.
readonly pipewire_alsa_device="PipeWire Sound Server"
readonly pipewire_alsa_default="Default ALSA Output (currently PipeWire Media Server)"

pipewire_quantum= pipewire_audio= pipewire_signal_file= pipewire_recording=
pipewire_bus_pid= pipewire_server_pid= pipewire_manager_pid= pipewire_player_pid= pipewire_recorder_pid=

# Stops what pipewire_start started, the program first (it would otherwise see its server go),
# then the players, the session manager, the server and the bus; keeps the exit status for
# harness_end, which runs next.
pipewire_end() {
    local status=$? pid
    set +e
    if [ -n "$harness_pid" ]; then kill -KILL "$harness_pid" 2>/dev/null; wait "$harness_pid" 2>/dev/null; harness_pid=; fi
    for pid in "$pipewire_player_pid" "$pipewire_recorder_pid" "$pipewire_manager_pid" "$pipewire_server_pid" "$pipewire_bus_pid"; do
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ -n "$pipewire_audio" ]; then
        if [ "${QUORVEL_E2E_KEEP:-0}" = 1 ]; then echo "kept $pipewire_audio"; else rm -rf "$pipewire_audio"; fi
    fi
    return "$status"
}

pipewire_runtime() {
    [ -n "$harness_work" ] || harness_fail "pipewire_runtime before harness_begin"
    export XDG_RUNTIME_DIR="$harness_work/runtime" PIPEWIRE_RUNTIME_DIR="$harness_work/runtime"
    export XDG_STATE_HOME="$HOME/.local/state"
    unset PIPEWIRE_REMOTE
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
}

# Runs a query on pw-dump's picture of the graph: pipewire_query WHAT [ARGS...]
#   ready                    the two nodes are there and the session manager made them the defaults
#   nodes PID                prints the node.name of each node of the process PID
#   linked PID               the process's nodes take the source's two channels and give the
#                            sink two (links in the "active" state)
#   joined PID               the process's nodes have two active links, to or from anything
#   outputs PID              prints the id and the channel of each output port of the process
#   through                  the source's two channels go straight to the sink
# pw-dump now and then ends its output early while the graph changes (a node coming or going);
# such a picture is taken again.
pipewire_query() {
    local attempt status
    for attempt in 1 2 3 4 5; do
        status=0
        pw-dump 2>/dev/null | /usr/bin/python3 -c "$pipewire_query_program" "$pipewire_source" "$pipewire_sink" "$@" || status=$?
        [ "$status" -eq 3 ] || return "$status"
    done
    return 1
}

readonly pipewire_query_program='
import json, sys
source, sink, what = sys.argv[1:4]
try:
    objects = json.load(sys.stdin)
except ValueError:
    sys.exit(3)

# Metadata objects carry their properties outside "info".
def props(o):
    return (o.get("info") or {}).get("props") or o.get("props") or {}

def typed(kind):
    return [o for o in objects if o.get("type", "").endswith(":" + kind)]

node_names = {o["id"]: props(o).get("node.name") for o in typed("Node")}
ids = {name: i for i, name in node_names.items()}

if what == "ready":
    defaults = {}
    for m in typed("Metadata"):
        if props(m).get("metadata.name") == "default":
            for entry in m.get("metadata") or []:
                value = entry.get("value")
                defaults[entry.get("key")] = value.get("name") if isinstance(value, dict) else None
    sys.exit(0 if source in ids and sink in ids and defaults.get("default.audio.source") == source
                   and defaults.get("default.audio.sink") == sink else 1)

def process_of(node):
    own = props(node).get("application.process.id")
    if own is not None:
        return str(own)
    for c in typed("Client"):
        if c["id"] == props(node).get("client.id"):
            return str(props(c).get("application.process.id"))
    return None

def active_links(outputs, inputs):
    return [l for l in typed("Link")
            if (l.get("info") or {}).get("state") == "active"
            and l["info"].get("output-node-id") in outputs and l["info"].get("input-node-id") in inputs]

if what == "through":
    sys.exit(0 if len(active_links({ids.get(source)}, {ids.get(sink)})) >= 2 else 1)

pid = sys.argv[4]
mine = {o["id"] for o in typed("Node") if process_of(o) == pid}
if what == "nodes":
    for i in sorted(mine):
        print(node_names[i])
    sys.exit(0)
if what == "outputs":
    for port in typed("Port"):
        if (port.get("info") or {}).get("direction") == "output" and props(port).get("node.id") in mine:
            print(port["id"], props(port).get("audio.channel"))
    sys.exit(0)
if what == "joined":
    sys.exit(0 if len(active_links(set(node_names), mine)) + len(active_links(mine, set(node_names))) >= 2 else 1)
if what == "linked":
    sys.exit(0 if len(active_links({ids.get(source)}, mine)) >= 2 and len(active_links(mine, {ids.get(sink)})) >= 2 else 1)
sys.exit(2)
'

pipewire_start() {
    pipewire_quantum=${1:?pipewire_start QUANTUM}
    for t in pipewire wireplumber pw-dump pw-cat pw-record pw-link dbus-daemon; do
        command -v "$t" >/dev/null || harness_fail "$t is not installed (scripts/install-deps --tests installs it)"
    done
    pipewire_runtime
    pipewire_audio=$(mktemp -d /dev/shm/quorvel-pipewire.XXXXXXXX)
    trap 'pipewire_end; harness_end' EXIT

    # The graph runs at one rate and one quantum only, so that what the program picks is
    # known; the two nodes are null devices driven by their own timers, like a sound card.
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    cat > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/50-quorvel-e2e.conf" <<CONF
context.properties = {
    default.clock.rate          = $harness_rate
    default.clock.allowed-rates = [ $harness_rate ]
    default.clock.quantum       = $pipewire_quantum
    default.clock.min-quantum   = $pipewire_quantum
    default.clock.max-quantum   = $pipewire_quantum
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = $pipewire_source
            node.description = "$pipewire_source_client"
            media.class      = Audio/Source/Virtual
            audio.position   = [ FL FR ]
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = $pipewire_sink
            node.description = "$pipewire_sink_client"
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
        }
    }
]
CONF
    # WirePlumber 0.4 reads its Lua configuration from here before /usr/share/wireplumber; a
    # file sorted after the packaged 50-*-config.lua turns off the monitors of sound cards,
    # Bluetooth (no BlueZ, no logind here) and cameras, which a headless run does not have.
    mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' 'libcamera_monitor.enabled = false' \
        > "$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-quorvel-e2e.lua"
    echo 'bluez_monitor.enabled = false' > "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-quorvel-e2e.lua"

    # The bus writes its address once it listens.
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
        3>"$harness_work/bus-address" >"$harness_work/dbus.log" 2>&1 &
    pipewire_bus_pid=$!
    local deadline=$(( $(date +%s) + 10 ))
    until grep -q '^unix:' "$harness_work/bus-address" 2>/dev/null; do
        kill -0 "$pipewire_bus_pid" 2>/dev/null || harness_fail "the session bus did not start: $(cat "$harness_work/dbus.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the session bus did not start within 10 s"
        sleep 0.05
    done
    export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$harness_work/bus-address")

    # Without DISPLAY: PipeWire's X11 bell module would otherwise hold a connection to the
    # test's display.
    env -u DISPLAY pipewire > "$harness_work/pipewire.log" 2>&1 &
    pipewire_server_pid=$!
    deadline=$(( $(date +%s) + 10 ))
    until [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do
        kill -0 "$pipewire_server_pid" 2>/dev/null || harness_fail "PipeWire did not start: $(tail -n 5 "$harness_work/pipewire.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "PipeWire made no socket within 10 s"
        sleep 0.05
    done
    env -u DISPLAY wireplumber > "$harness_work/wireplumber.log" 2>&1 &
    pipewire_manager_pid=$!
    deadline=$(( $(date +%s) + 20 ))
    until pipewire_query ready; do
        kill -0 "$pipewire_server_pid" 2>/dev/null || harness_fail "PipeWire exited: $(tail -n 5 "$harness_work/pipewire.log")"
        kill -0 "$pipewire_manager_pid" 2>/dev/null || harness_fail "WirePlumber exited: $(tail -n 5 "$harness_work/wireplumber.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "WirePlumber did not make $pipewire_source and $pipewire_sink the defaults within 20 s"
        sleep 0.1
    done
}

pipewire_signal() {
    pipewire_signal_file="$pipewire_audio/signal.wav"
    "$harness_tool" write-indexed-wav "$pipewire_signal_file" $(( harness_rate * ${1:?pipewire_signal SECONDS} )) "$harness_rate" \
        || harness_fail "cannot write the signal to $pipewire_signal_file"
}

# pw-record takes a sink's monitor ports with stream.capture.sink; it writes raw samples for a
# file named *.raw. It records silence until something plays into the sink.
pipewire_record() {
    pipewire_recording="$pipewire_audio/recording.raw"
    pw-record --target "$pipewire_sink" -P '{ stream.capture.sink = true }' \
        --format f32 --rate "$harness_rate" --channels 2 "$pipewire_recording" > "$harness_work/pw-record.log" 2>&1 &
    pipewire_recorder_pid=$!
    pipewire_wait_stream pw-record "$pipewire_recorder_pid"
}

# WirePlumber links a playback stream to sinks only: asked for the virtual source as its
# target, it plays pw-cat into the default sink. pw-cat starts unlinked instead (target 0),
# which holds it still, and its ports are linked to the source's inputs here, one after the
# other; the second of silence that the signal starts with covers the moment between.
pipewire_play() {
    [ -n "$pipewire_signal_file" ] || harness_fail "pipewire_play before pipewire_signal"
    pw-cat --playback --target 0 "$pipewire_signal_file" > "$harness_work/pw-cat.log" 2>&1 &
    pipewire_player_pid=$!
    local ports deadline=$(( $(date +%s) + 10 )) port channel
    until ports=$(pipewire_query outputs "$pipewire_player_pid") && [ "$(wc -l <<< "$ports")" -eq 2 ]; do
        kill -0 "$pipewire_player_pid" 2>/dev/null || harness_fail "pw-cat exited: $(tail -n 5 "$harness_work/pw-cat.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "pw-cat's two output ports did not appear within 10 s"
        sleep 0.05
    done
    while read -r port channel; do
        pw-link "$port" "$pipewire_source:input_$channel" || harness_fail "pw-link could not link pw-cat's $channel to $pipewire_source"
    done <<< "$ports"
    pipewire_wait_stream pw-cat "$pipewire_player_pid"
}

# Waits until the player or recorder PID runs, linked to its node: its stream's two channels
# are linked, and the links active.
pipewire_wait_stream() {
    local what=$1 pid=$2 deadline=$(( $(date +%s) + 10 ))
    until pipewire_query joined "$pid"; do
        kill -0 "$pid" 2>/dev/null || harness_fail "$what exited: $(tail -n 5 "$harness_work/$what.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "$what's stream was not linked within 10 s"
        sleep 0.05
    done
}

# pw-record closes its file as it quits on SIGINT, and then exits with 1 (it exits with 0 only
# after draining a playback); a crash or a kill gives another status.
pipewire_stop_recording() {
    [ -n "$pipewire_recorder_pid" ] || return 0
    local status=0
    kill -INT "$pipewire_recorder_pid"
    wait "$pipewire_recorder_pid" || status=$?
    pipewire_recorder_pid=
    [ "$status" -le 1 ] || harness_fail "pw-record failed (status $status): $(tail -n 5 "$harness_work/pw-record.log")"
}

pipewire_link_through() {
    local channel
    for channel in FL FR; do
        pw-link "$pipewire_source:capture_$channel" "$pipewire_sink:playback_$channel" \
            || harness_fail "pw-link could not link $pipewire_source to $pipewire_sink"
    done
    local deadline=$(( $(date +%s) + 10 ))
    until pipewire_query through; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the links from $pipewire_source to $pipewire_sink did not become active within 10 s"
        sleep 0.05
    done
}

pipewire_program_nodes() {
    pipewire_query nodes "$harness_pid"
}

pipewire_wait_program_linked() {
    local deadline=$(( $(date +%s) + ${1:-20} ))
    until pipewire_query linked "$harness_pid"; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] \
            || harness_fail "the program's nodes ($(pipewire_program_nodes | tr '\n' ' ')) are not linked to $pipewire_source and $pipewire_sink within ${1:-20} s"
        sleep 0.1
    done
}

# As harness_audio_setup, which always stores a rate: a device chosen without one opens at the
# rate the program picks.
pipewire_audio_setup() {
    local type=${1:?pipewire_audio_setup TYPE INPUT OUTPUT [RATE BUFFER]} stored=
    [ -z "${4:-}" ] || stored+=" audioDeviceRate=\"$4\""
    [ -z "${5:-}" ] || stored+=" audioDeviceBufferSize=\"$5\""
    cat > "$harness_settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="$type"
                 audioInputDeviceName="$2" audioOutputDeviceName="$3"$stored
                 audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
}
