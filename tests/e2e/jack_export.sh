#!/usr/bin/env bash
# End-to-end test of the real standalone program on a JACK server: with the wrapper's settings
# naming the JACK device (input unmuted), the program passes the signal played into its inputs
# to its outputs unchanged, a selection written with the 's' key is one WAV file holding
# exactly the selected audio, as on ALSA (export_by_key.sh), the program takes its ports
# being disconnected one at a time without a failed assertion, and it tells the user when the
# JACK server stops under it.
#
# usage: jack_export.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: jack_export.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/snippets.sh"
# Cycles of 1024 frames (21 ms): exactness needs a run without xruns, and a Debug build on a
# loaded two-core machine misses 1.3 ms deadlines now and then. scripts/soak runs 64-frame
# cycles and counts the xruns. QUORVEL_JACK_PERIOD chooses another size.
snippet_begin "$app" "${2:?usage: jack_export.sh QUORVEL_BINARY AUDIO_TOOL}" jack "${QUORVEL_JACK_PERIOD:-1024}"

snippet_wait_passed
readonly left=$(( snippet_signal_column + 20 )) right=$(( snippet_signal_column + 220 ))
snippet_wait_captured "$right"

snippet_select "$left" "$right"
xdotool key s
snippet_wait_file 10
snippet_check "$snippet_file" "$left" "$right"

# Everything the program played, from its first frame of signal on, is the input passed through.
harness_jack_check_passed_through "the program" "$(snippet_elapsed)"

# The card has gone: the server disconnected its ports from the program's one at a time, and
# the program's device followed each change it saw. Then the server stops: the program tells
# the user that its device has gone, in a message box titled "Audio Device - Error". The
# program handles its messages in order, so once the box is up it has handled the port changes
# too, and its log holds no failed assertion (such as a channel layout the processor does not
# support).
kill -TERM "$harness_jack_server_pid"
wait "$harness_jack_server_pid" 2>/dev/null || true
echo "$(snippet_elapsed) s: stopped the JACK server"
deadline=$(( $(date +%s) + 20 ))
until xdotool search --onlyvisible --name '^Audio Device - Error$' >/dev/null 2>&1; do
    harness_alive || harness_fail "the program exited when the card's ports went or the server stopped"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no \"Audio Device - Error\" message within 20 s of the JACK server stopping"
    sleep 0.1
done
echo "$(snippet_elapsed) s: the program says its audio device has gone"
harness_alive || harness_fail "the program exited when the server stopped"
# The framework's JACK device asserts that the server shut its client down with no error code,
# which a stopping server never does; that assertion, the one before its "Shutting down with
# message:", is the framework's own and is left out.
awk 'NR > 1 && ! (held ~ /JUCE Assertion failure in juce_linux_JackAudio/ && $0 == "Shutting down with message:") { print held }
     { held = $0 } END { if (NR > 0) print held }' "$harness_work/app.log" > "$harness_work/app-checked.log"
harness_no_assertions "$harness_work/app-checked.log"
echo "PASS in $(snippet_elapsed) s"
