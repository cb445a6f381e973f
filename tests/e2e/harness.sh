# Shared by the end-to-end test, the screenshot script and the CPU benchmark: runs the real
# standalone program in a private HOME, on an X display, with ALSA's own "file" and "null"
# plug-ins as its sound card. Source it, then call the functions in order:
#
#   harness_begin TOOL            a work folder and a fresh HOME; DISPLAY (own Xvfb if unset);
#                                 QUORVEL_XRUN_REPORT (the program's xruns, written as it quits),
#                                 QUORVEL_MESSAGE_LOG ($harness_messages: the title and text of
#                                 each message box the program shows)
#   harness_sound_card INPUT      ~/.asoundrc and the wrapper's settings ($harness_settings): the
#                                 input plays INPUT (raw stereo float, 48 kHz),
#                                 the output goes to $harness_output, paced at the real rate
#   harness_default_card INPUT    the same card as ALSA's default device ("Quorvel E2E Default"),
#                                 and no wrapper's settings: a first start opens it
#   harness_preferences K=V ...   the program's preferences file (a recording folder is added)
#   harness_start APP             starts the program (with the environment's K=V in the array
#                                 $harness_program_env too, when set); $harness_pid
#   harness_wait_window SECONDS   waits for its window; $harness_window
#   harness_also_stop PID         a helper program of the test, stopped at the end too
#   harness_no_x_errors LOG ...   fails when a log of the program holds an X error
#   harness_no_assertions LOG ... fails when a log of the program holds a failed assertion
#   harness_open_menu X Y         a right click at screen X,Y; waits until the menu's window is there
#   harness_open_audio_settings X Y   opens the audio settings from the settings menu; $harness_dialog
#   harness_wait_message TITLE SECONDS  waits for the program's message box titled TITLE; $harness_message
#   harness_dismiss_message       presses its OK button (Return) and waits until it is gone
#   harness_pixel X Y             the colour on the screen at X,Y
#   harness_wait_pixel_change X Y COLOUR WHAT   waits until X,Y shows another colour
#
# harness_end (installed as the EXIT trap) stops what was started and removes the work folder
# (kept when QUORVEL_E2E_KEEP=1). harness_fail prints a message and the program's output, and
# saves the screen to $QUORVEL_E2E_SHOT when that names a PNG file.
#
# The null PCM has no clock, so the output sink reads its pipe at the byte rate of 48 kHz
# stereo float; the pipe's back-pressure paces the program's audio thread like a sound card.

readonly harness_rate=48000
# The standalone wrapper's settings file, beside the preferences file (set by harness_begin).
harness_settings= harness_preferences_file=
harness_work= harness_messages= harness_pid= harness_xvfb_pid= harness_window= harness_tool= harness_output=
harness_helper_pids=()

harness_end() {
    local status=$?
    set +e                                 # a failed kill or wait must not cut the cleanup short
    local helper
    for helper in "${harness_helper_pids[@]}"; do kill -TERM "$helper" 2>/dev/null; wait "$helper" 2>/dev/null; done
    if [ -n "$harness_pid" ]; then kill -KILL "$harness_pid" 2>/dev/null; wait "$harness_pid" 2>/dev/null; fi
    if [ -n "$harness_xvfb_pid" ]; then kill -TERM "$harness_xvfb_pid" 2>/dev/null; wait "$harness_xvfb_pid" 2>/dev/null; fi
    if [ -n "$harness_work" ]; then
        if [ "${QUORVEL_E2E_KEEP:-0}" = 1 ]; then echo "kept $harness_work"; else rm -rf "$harness_work"; fi
    fi
    [ -n "${harness_captures:-}" ] && rm -rf "$harness_captures"
    exit "$status"
}

harness_fail() {
    [ -z "${QUORVEL_E2E_SHOT:-}" ] || import -window root "$QUORVEL_E2E_SHOT" 2>/dev/null || true
    echo "FAIL: $*"
    if [ -s "$harness_work/app.log" ]; then
        echo "--- program output ---"
        tail -n 40 "$harness_work/app.log"
    fi
    if [ -s "$harness_messages" ]; then
        echo "--- the program's message boxes ---"
        cat "$harness_messages"
    fi
    # A loaded machine can make the test's JACK server itself miss a deadline; the audio then
    # skips a cycle in every client, the program's too.
    if grep -q 'XRun' "$harness_work/jackd.log" 2>/dev/null; then
        echo "--- the JACK server reported missed deadlines ---"
        grep 'XRun' "$harness_work/jackd.log" | head -n 10
    fi
    exit 1
}

harness_begin() {
    harness_tool=${1:?harness_begin TOOL}
    for t in xdotool Xvfb; do
        command -v "$t" >/dev/null || harness_fail "$t is not installed (scripts/install-deps installs it)"
    done
    [ -x "$harness_tool" ] || harness_fail "no audio tool at $harness_tool"

    harness_work=$(mktemp -d /tmp/quorvel-e2e.XXXXXXXX)   # goes into ALSA's configuration unquoted
    trap harness_end EXIT
    trap 'exit 1' INT TERM

    local original_home=$HOME
    export HOME="$harness_work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    unset ALSA_CONFIG_PATH                 # keep ALSA's standard configuration, which reads ~/.asoundrc
    # Captures live in shared memory: a folder of the test's own there.
    harness_captures=$(mktemp -d /dev/shm/quorvel-e2e-captures.XXXXXXXX)
    export QUORVEL_CAPTURE_ROOT="$harness_captures"
    # Leak reports from X and font libraries in sanitizer builds are not the harness's concern.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    mkdir -p "$XDG_CONFIG_HOME/Varrow's/Quorvel" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$harness_work/recordings"
    harness_settings="$HOME/.config/Varrow's/Quorvel/Quorvel Standalone.settings"
    harness_preferences_file="$HOME/.config/Varrow's/Quorvel/Quorvel.vasettings"
    # The program writes its audio device and xrun count there when it quits.
    export QUORVEL_XRUN_REPORT="$harness_work/xrun-report"
    # The program appends what each of its message boxes says there.
    harness_messages="$harness_work/messages"
    export QUORVEL_MESSAGE_LOG="$harness_messages"

    if [ -n "${DISPLAY:-}" ]; then
        # X clients find their cookie in ~/.Xauthority unless told otherwise; HOME moved.
        if [ -z "${XAUTHORITY:-}" ] && [ -f "$original_home/.Xauthority" ]; then
            export XAUTHORITY="$original_home/.Xauthority"
        fi
    else
        # Xvfb picks a free display number itself and writes it to fd 3 once it accepts clients;
        # -noreset keeps it from dropping the program while a short-lived xdotool leaves.
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$harness_work/display" >"$harness_work/xvfb.log" 2>&1 &
        harness_xvfb_pid=$!
        for _ in $(seq 100); do
            grep -q '^[0-9]' "$harness_work/display" 2>/dev/null && break
            kill -0 "$harness_xvfb_pid" 2>/dev/null || harness_fail "Xvfb did not start: $(cat "$harness_work/xvfb.log")"
            sleep 0.1
        done
        grep -q '^[0-9]' "$harness_work/display" || harness_fail "Xvfb did not report a display within 10 s"
        export DISPLAY=":$(head -n 1 "$harness_work/display")"
        unset XAUTHORITY
    fi
}

harness_sound_card() {
    local input=${1:?harness_sound_card INPUT}
    harness_output="$harness_work/output.raw"

    # popen() runs the output command through /bin/sh; a small script keeps the quoting simple.
    printf '#!/bin/sh\nexec %q sink %q %d\n' "$harness_tool" "$harness_output" $(( harness_rate * 8 )) > "$harness_work/sink"
    chmod +x "$harness_work/sink"

    # JUCE lists the PCMs that have a hint, named by their description, as input and output devices.
    cat > "$HOME/.asoundrc" <<ASOUNDRC
pcm.quorvel_e2e_in {
    type file
    slave.pcm "null"
    file "/dev/null"
    infile "$input"
    format "raw"
    hint { show on description "Quorvel E2E Input" }
}
pcm.quorvel_e2e_out {
    type file
    slave.pcm "null"
    file "|$harness_work/sink"
    format "raw"
    hint { show on description "Quorvel E2E Output" }
}
ASOUNDRC

    harness_audio_setup ALSA "Quorvel E2E Input" "Quorvel E2E Output" 512
}

# The card of harness_sound_card as ALSA's default device, with no wrapper's settings, as on a
# first start: the machine's own default device (PipeWire's, where pipewire-alsa is installed)
# is out of the test's reach.
harness_default_card() {
    harness_sound_card "${1:?harness_default_card INPUT}"
    rm -f "$harness_settings"
    cat >> "$HOME/.asoundrc" <<ASOUNDRC
pcm.!default {
    type asym
    playback.pcm "quorvel_e2e_out"
    capture.pcm "quorvel_e2e_in"
    hint { show on description "Quorvel E2E Default" }
}
ASOUNDRC
}

# The standalone wrapper's settings, harness_audio_setup TYPE INPUT OUTPUT BUFFER: the device
# manager's state, and "shouldMuteInput" off, since it is on by default and would silence the
# input.
harness_audio_setup() {
    cat > "$harness_settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="$1"
                 audioInputDeviceName="$2" audioOutputDeviceName="$3"
                 audioDeviceRate="$harness_rate" audioDeviceBufferSize="$4"
                 audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
}

# The JACK alternative to harness_sound_card, harness_jack_card PERIOD [STORED_SECONDS]: a private
# JACK server with its dummy driver (48 kHz, PERIOD frames a cycle, paced by the clock like a
# card), named after the work folder so that runs side by side keep apart, and
# quorvel_e2e_audio's "jack" mode as the card: client quorvel_e2e_source plays the indexed signal
# into the program's inputs, quorvel_e2e_sink records its outputs into $harness_output (the first
# STORED_SECONDS only, when given) and checks them. $harness_jack_pid is the card and
# $harness_jack_server_pid the server; harness_jack_stop stops the card and sets
# $harness_jack_summary.
harness_jack_pid= harness_jack_server_pid= harness_jack_summary=

harness_jack_card() {
    local period=${1:?harness_jack_card PERIOD [STORED_SECONDS]} stored=${2:-}
    command -v jackd >/dev/null || harness_fail "jackd is not installed (scripts/install-deps installs jackd2)"
    export JACK_DEFAULT_SERVER="quorvel-e2e-${harness_work##*.}"
    export JACK_NO_AUDIO_RESERVATION=1       # no D-Bus device reservation: the dummy driver has no device
    harness_output="$harness_work/output.raw"

    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r "$harness_rate" -p "$period" -C 2 -P 2 > "$harness_work/jackd.log" 2>&1 &
    harness_jack_server_pid=$!
    harness_also_stop "$harness_jack_server_pid"
    jack_wait -w -t 10 >/dev/null 2>&1 || harness_fail "the JACK server did not start: $(cat "$harness_work/jackd.log")"

    "$harness_tool" jack quorvel_e2e "$harness_output" $stored > "$harness_work/jack-card.log" 2>&1 &
    harness_jack_pid=$!
    harness_helper_pids=("$harness_jack_pid" "${harness_helper_pids[@]}")    # stopped before the server
    local deadline=$(( $(date +%s) + 10 ))
    until grep -q '^ready' "$harness_work/jack-card.log"; do
        kill -0 "$harness_jack_pid" 2>/dev/null || harness_fail "the JACK card exited: $(cat "$harness_work/jack-card.log")"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the JACK card did not start within 10 s"
        sleep 0.1
    done

    # The program's JACK device takes a client's ports as its input or output "device".
    harness_audio_setup JACK quorvel_e2e_source quorvel_e2e_sink "$period"
}

# Stops the JACK card; its last line ("frames N passed P first F breaks B xruns X") goes to
# $harness_jack_summary.
harness_jack_stop() {
    [ -n "$harness_jack_pid" ] || return 0
    kill -TERM "$harness_jack_pid" 2>/dev/null
    wait "$harness_jack_pid" || harness_fail "the JACK card failed: $(cat "$harness_work/jack-card.log")"
    harness_jack_summary=$(grep '^frames ' "$harness_work/jack-card.log" | tail -n 1)
    harness_jack_pid=
}

# harness_jack_check_passed_through WHO AT
# Stops the JACK card and checks that everything WHO played, from its first frame of signal on,
# is the input passed through unchanged, with no breaks. AT (seconds so far) labels the report.
harness_jack_check_passed_through() {
    local who=$1 at=$2 passed heard good breaks
    harness_jack_stop
    passed=$("$harness_tool" check-passed "$harness_output") \
        || harness_fail "$who's output is not its input passed through"
    echo "$at s: the output holds input frames ${passed% *} on, ${passed#* } frames, unchanged"
    echo "    the JACK card: $harness_jack_summary"
    read -r _ heard _ good _ _ _ breaks _ _ <<< "$harness_jack_summary"
    [ "$breaks" -eq 0 ] || harness_fail "the signal broke off $breaks times in $who's output"
    [ "$good" -gt 0 ] && [ "$good" -le "$heard" ] || harness_fail "the JACK card heard no signal: $harness_jack_summary"
}

# Writes the preferences file on one line, without an XML declaration: the program rewrites it
# in JUCE's own layout when it saves at start, which tells that the program wrote it. A stored
# recording folder spares the first-run "Set Recording Directory" message.
harness_preferences() {
    local values="<VALUE name=\"Recording Path\" val=\"$harness_work/recordings\"/>" pair
    for pair in "$@"; do
        values+="<VALUE name=\"${pair%%=*}\" val=\"${pair#*=}\"/>"
    done
    printf '<PROPERTIES>%s</PROPERTIES>\n' "$values" > "$harness_preferences_file"
}

# harness_log_lacks WHAT PATTERN LOG ...
# Fails when one of the program's logs holds a line matching PATTERN, naming WHAT and showing
# the first kinds of such lines, counted.
harness_log_lacks() {
    local what=$1 pattern=$2 log
    shift 2
    for log in "$@"; do
        if grep -q "$pattern" "$log"; then
            harness_fail "$what in $(basename "$log"): $(grep "$pattern" "$log" | sort | uniq -c | head -n 5)"
        fi
    done
}

# No window of the program may raise an X error (the framework's handler prints them as
# "X returned ...").
harness_no_x_errors() {
    harness_log_lacks "X errors" 'X returned' "$@"
}

# A Debug build prints each failed assertion as "JUCE Assertion failure in FILE:LINE" and
# goes on.
harness_no_assertions() {
    harness_log_lacks "failed assertions" 'JUCE Assertion failure' "$@"
}

harness_start() {
    local app=${1:?harness_start APP}
    [ -x "$app" ] || harness_fail "no program at $app"
    env ${harness_program_env[@]+"${harness_program_env[@]}"} "$app" > "$harness_work/app.log" 2>&1 &
    harness_pid=$!
}

harness_also_stop() {
    harness_helper_pids+=("${1:?harness_also_stop PID}")
}

harness_alive() {
    kill -0 "$harness_pid" 2>/dev/null
}

# Quits the program as a desktop's logout does (an interrupt, which the framework turns into a
# normal quit) and waits, at most SECONDS, for it to end with status 0.
harness_quit() {
    local seconds=${1:?harness_quit SECONDS} status=0
    kill -INT "$harness_pid"
    local deadline=$(( $(date +%s) + seconds ))
    while harness_alive; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program did not quit within $seconds s of an interrupt"
        sleep 0.1
    done
    wait "$harness_pid" || status=$?
    harness_pid=
    [ "$status" -eq 0 ] || harness_fail "the program exited with status $status after an interrupt"
}

harness_wait_window() {
    local deadline=$(( $(date +%s) + ${1:-20} ))
    until harness_window=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -n 1) && [ -n "$harness_window" ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no visible window named Quorvel after ${1:-20} s"
        sleep 0.1
    done
}

# The program's visible windows: its main window, and its menus, lists, dialogs and message
# boxes while they are open.
harness_visible_windows() {
    xdotool search --onlyvisible --pid "$harness_pid" 2>/dev/null | wc -l
}

# harness_open_menu X Y
# A right click at screen X,Y (on the waveform) opens the settings menu. Keys typed once its
# window is there reach it: the program handles its events in order.
harness_open_menu() {
    local before deadline=$(( $(date +%s) + 10 ))
    before=$(harness_visible_windows)
    xdotool mousemove "${1:?harness_open_menu X Y}" "${2:?harness_open_menu X Y}" click 3
    until [ "$(harness_visible_windows)" -gt "$before" ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the settings menu did not open within 10 s"
        sleep 0.1
    done
}

# harness_open_audio_settings X Y
# The settings menu opened at screen X,Y (on the waveform); its third item, "Audio Settings",
# the framework's dialog: $harness_dialog.
harness_dialog=
harness_open_audio_settings() {
    harness_open_menu "${1:?harness_open_audio_settings X Y}" "${2:?harness_open_audio_settings X Y}"
    xdotool key Down Down Down Return
    local deadline=$(( $(date +%s) + 10 ))
    until harness_dialog=$(xdotool search --onlyvisible --name '^Audio/MIDI Settings$' 2>/dev/null | head -n 1) && [ -n "$harness_dialog" ]; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the audio settings did not open within 10 s"
        sleep 0.1
    done
}

# harness_pixel X Y: the colour on the screen at X,Y (as ImageMagick writes it, #RRGGBB...).
harness_pixel() {
    import -window root -crop "1x1+${1:?harness_pixel X Y}+${2:?harness_pixel X Y}" +repage txt:- 2>/dev/null \
        | awk 'NR == 2 { print $3 }'
}

# harness_wait_pixel_change X Y COLOUR WHAT
# Waits until the screen at X,Y shows another colour than COLOUR: what the program drew there
# last has come to the screen. Fails saying WHAT after 10 s.
harness_wait_pixel_change() {
    local deadline=$(( $(date +%s) + 10 ))
    while [ "$(harness_pixel "$1" "$2")" = "$3" ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "$4 within 10 s (the screen at $1,$2 stays $3)"
        sleep 0.05
    done
}

# Bytes of output the program has played so far.
harness_output_bytes() {
    stat -c %s "$harness_output" 2>/dev/null || echo 0
}

# harness_wait_message TITLE SECONDS
# Waits for a visible window of the program titled exactly TITLE: one of its message boxes.
harness_message= harness_message_title=
harness_wait_message() {
    harness_message_title=${1:?harness_wait_message TITLE SECONDS}
    local deadline=$(( $(date +%s) + ${2:-10} ))
    until harness_message=$(xdotool search --all --onlyvisible --pid "$harness_pid" --name "^$harness_message_title\$" 2>/dev/null | head -n 1) \
          && [ -n "$harness_message" ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no \"$harness_message_title\" message within ${2:-10} s"
        sleep 0.1
    done
}

# The message box shown takes the keyboard; Return presses its one button. No window manager
# runs on the test's display to give the keyboard back to the main window, which the box then
# leaves without: this gives it back, as a window manager would.
harness_dismiss_message() {
    local deadline=$(( $(date +%s) + 10 ))
    xdotool key Return
    while xdotool search --all --onlyvisible --pid "$harness_pid" --name "^$harness_message_title\$" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the \"$harness_message_title\" message stayed after Return"
        sleep 0.1
    done
    harness_message=
    xdotool windowfocus --sync "$harness_window"
}
