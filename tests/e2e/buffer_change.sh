#!/usr/bin/env bash
# End-to-end test of the real standalone program: changing the audio buffer size in the audio
# settings restarts the sound card, and the capture survives it. Audio captured before the
# change, in a part of the ring a new ring could not have reached again yet, is selected after
# it and written with the 's' key: the file holds exactly that audio.
#
# usage: buffer_change.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: buffer_change.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/snippets.sh"
snippet_begin "$app" "${2:?usage: buffer_change.sh QUORVEL_BINARY AUDIO_TOOL}"

# About six seconds, from twelve seconds into the ring: after the change, a new ring would hold
# only the few seconds since.
snippet_wait_passed
readonly left=$(( snippet_signal_column + 400 )) right=$(( snippet_signal_column + 600 ))
snippet_wait_captured "$right"

# Settings menu > "Audio Settings" (the third item, after "Keep Recording" and "Takes"), then
# the "Audio buffer size" box, where the next size (576 after the harness's 512) is chosen from
# its list. The dialog's layout is the framework's: the box is 321 px right of and 399 px below
# the dialog's top left corner.
harness_open_audio_settings "$(snippet_screen_x 500)" "$(snippet_screen_y "$snippet_row")"
eval "$(xdotool getwindowgeometry --shell "$harness_dialog")"
bytes_before=$(harness_output_bytes)

# Waits until the program shows COUNT windows, or fails saying WHAT.
wait_windows() {
    local count=$1 what=$2 deadline=$(( $(date +%s) + 10 ))
    until [ "$(harness_visible_windows)" -eq "$count" ]; do
        harness_alive || harness_fail "the program exited: $what"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "$what within 10 s ($(harness_visible_windows) windows)"
        sleep 0.1
    done
}

# The box's list is a window of its own; the keys go to it once it is there, and Escape to the
# dialog once the list has closed.
windows=$(harness_visible_windows)
xdotool mousemove $(( X + 321 )) $(( Y + 399 )) click 1
wait_windows $(( windows + 1 )) "the list of buffer sizes did not open"
xdotool key Down Return
wait_windows "$windows" "the list of buffer sizes did not close"
xdotool key Escape
wait_windows $(( windows - 1 )) "the audio settings did not close"
echo "$(snippet_elapsed) s: chose the next buffer size in the audio settings"

# The card restarts: its output sink starts a new file, and plays on.
deadline=$(( $(date +%s) + 10 ))
until [ "$(harness_output_bytes)" -lt "$bytes_before" ]; do
    harness_alive || harness_fail "the program exited after the buffer change"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the sound card was not restarted within 10 s"
    sleep 0.1
done
restarted=$(harness_output_bytes)
until [ "$(harness_output_bytes)" -gt "$restarted" ]; do
    harness_alive || harness_fail "the program exited after the buffer change"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the sound card did not play after its restart"
    sleep 0.1
done
echo "$(snippet_elapsed) s: the sound card restarted"

# The dialog took the keyboard: the key goes to the program's window again (no window manager
# gives it back).
xdotool windowfocus --sync "$harness_window"
snippet_select "$left" "$right"
xdotool key s
snippet_wait_file 10
snippet_check "$snippet_file" "$left" "$right"

# The change was the one asked for: the program stores it when it quits ("Quit", the settings
# menu's last item).
harness_open_menu "$(snippet_screen_x 500)" "$(snippet_screen_y "$snippet_row")"
xdotool key Up Return
deadline=$(( $(date +%s) + 10 ))
while harness_alive; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program did not quit within 10 s"
    sleep 0.1
done
grep -q 'audioDeviceBufferSize="576"' "$harness_settings" \
    || harness_fail "the stored buffer size is not 576: $(grep -o 'audioDeviceBufferSize="[0-9]*"' "$harness_settings")"
echo "PASS in $(snippet_elapsed) s"
