#!/usr/bin/env bash
# End-to-end test of what a start on ALSA leaves of JACK alone:
#   - with no JACK server running, the program prints nothing on its terminal (libjack's
#     connection errors used to greet every start);
#   - with a JACK server running, the program opens no JACK client: only a stored JACK setup,
#     or the audio settings, look for JACK devices. The server's verbose log names every
#     client that connects;
#   - with a stored JACK setup and no JACK of either kind reachable (no JACK server, no
#     PipeWire), the program tells the user in an "Audio Device - Error" message which device
#     it could not open and which one it uses instead, prints nothing, and keeps the stored
#     setup: the settings file still names JACK after it quits;
#   - the audio settings still list JACK, and choosing it there connects the program's ports.
#
# usage: quiet_start.sh QUORVEL_BINARY AUDIO_TOOL   (harness.sh says how)
set -euo pipefail

app=${1:?usage: quiet_start.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/pipewire.sh"
harness_begin "${2:?usage: quiet_start.sh QUORVEL_BINARY AUDIO_TOOL}"
command -v jackd >/dev/null || harness_fail "jackd is not installed (scripts/install-deps installs jackd2)"
# No PipeWire either, the user's included: a private runtime folder with no server in it.
pipewire_runtime

started=$(date +%s%N)
say() { local ns=$(( $(date +%s%N) - started )); printf '%d.%02d s: %s\n' $(( ns / 1000000000 )) $(( ns % 1000000000 / 10000000 )) "$*"; }

"$harness_tool" write-demo "$harness_work/demo.raw" 10
harness_sound_card "$harness_work/demo.raw"
harness_preferences "OpenGL=0"
readonly jack_client=Quorvel               # the program's JACK client is named after it
# A server name of the test's own: nothing else answers to it.
export JACK_DEFAULT_SERVER="quorvel-e2e-${harness_work##*.}" JACK_NO_AUDIO_RESERVATION=1

# Starts the program and waits until its window is shown and its sound card plays.
start_playing() {
    harness_start "$app"
    harness_wait_window 20
    local deadline=$(( $(date +%s) + 20 ))
    until [ "$(harness_output_bytes)" -gt $(( harness_rate * 8 / 4 )) ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no sound from the ALSA card within 20 s"
        sleep 0.05
    done
}

quit() {
    kill -INT "$harness_pid"
    wait "$harness_pid" || harness_fail "the program did not quit cleanly"
    harness_pid=
}

# No JACK server: not a line on the terminal (a Debug build's framework banner aside).
start_playing
quit
if grep -v '^JUCE v[0-9.]*$' "$harness_work/app.log" | grep -q .; then
    harness_fail "the program printed on its terminal: $(grep -v '^JUCE v' "$harness_work/app.log" | head -n 5)"
fi
say "no JACK server: the program started on ALSA, played and quit, and printed nothing"

# A stored JACK setup, and no JACK server nor PipeWire to serve it. The default ALSA device is
# the test's card.
readonly stored_input=quorvel_e2e_source stored_output=quorvel_e2e_sink fallback="Quorvel E2E Default"
harness_default_card "$harness_work/demo.raw"
harness_audio_setup JACK "$stored_input" "$stored_output" 512
start_playing
harness_wait_message "Audio Device - Error" 20
message=$(awk '$0 == "Audio Device - Error" { getline; print; exit }' "$harness_messages")
say "with JACK stored and out of reach, the program says: $message"
harness_dismiss_message
quit
report=$(head -n 1 "$QUORVEL_XRUN_REPORT")
[ "$report" = "ALSA $fallback" ] || harness_fail "the program played on $report, not on the default ALSA device \"$fallback\""
[[ "$message" == *"$stored_output"* || "$message" == *"$stored_input"* ]] && [[ "$message" == *JACK* ]] \
    || harness_fail "the message does not name the stored JACK device: $message"
[[ "$message" == *"$fallback"* ]] || harness_fail "the message does not name \"$fallback\", the device used instead: $message"
if grep -v '^JUCE v[0-9.]*$' "$harness_work/app.log" | grep -q .; then
    harness_fail "with JACK stored, the program printed on its terminal: $(grep -v '^JUCE v' "$harness_work/app.log" | head -n 5)"
fi
grep -q 'deviceType="JACK"' "$harness_settings" && grep -q "audioOutputDeviceName=\"$stored_output\"" "$harness_settings" \
    || harness_fail "the settings file lost the stored JACK setup: $(grep -o '<DEVICESETUP[^>]*>' "$harness_settings" | tr -s ' \n' ' ')"
say "it played on \"$fallback\" (ALSA) instead, and the settings file still names JACK after it quit"
harness_audio_setup ALSA "Quorvel E2E Input" "Quorvel E2E Output" 512

# A JACK server with its dummy driver; jack_wait's client ("wait") is the test's own.
jackd -v -n "$JACK_DEFAULT_SERVER" -d dummy -r "$harness_rate" -p 512 -C 2 -P 2 > "$harness_work/jackd.log" 2>&1 &
harness_also_stop $!
jack_wait -w -t 10 >/dev/null 2>&1 || harness_fail "the JACK server did not start: $(tail -n 5 "$harness_work/jackd.log")"
start_playing
clients=$(grep 'ClientExternalOpen' "$harness_work/jackd.log" | sed -n 's/.*name = //p' | grep -vx wait || true)
[ -z "$clients" ] || harness_fail "the start on ALSA opened JACK clients: $(echo $clients)"
say "a JACK server running: the start on ALSA opened no JACK client"

# Settings menu > "Audio Settings" (the third item), then the "Audio device type" box, 320 px
# right of and 62 px below the dialog's top left corner in the framework's layout, and JACK,
# the type after ALSA in its list, chosen with the keys once the list is there (the framework's
# lists take no click in their first quarter second).
eval "$(xdotool getwindowgeometry --shell "$harness_window")"
harness_open_audio_settings $(( X + WIDTH / 2 )) $(( Y + HEIGHT - 40 ))
eval "$(xdotool getwindowgeometry --shell "$harness_dialog")"
# The box's list is a window of its own: JACK is clicked once it is there.
windows=$(harness_visible_windows)
xdotool mousemove $(( X + 320 )) $(( Y + 62 )) click 1
deadline=$(( $(date +%s) + 10 ))
until [ "$(harness_visible_windows)" -gt "$windows" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the list of audio device types did not open within 10 s"
    sleep 0.1
done
xdotool key Down Return
deadline=$(( $(date +%s) + 10 ))
until jack_lsp 2>/dev/null | grep -x "$jack_client:in_1" >/dev/null; do
    harness_alive || harness_fail "the program exited after JACK was chosen"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "choosing JACK in the audio settings opened no ports of the program within 10 s"
    sleep 0.1
done
say "JACK chosen in the audio settings: the program's ports are on the server"
quit
echo "PASS in $(( ($(date +%s%N) - started) / 1000000000 )) s"
