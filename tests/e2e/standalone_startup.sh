#!/usr/bin/env bash
# End-to-end test of the standalone program's start, its window and its stored state, on an X
# display of its own without a window manager:
#   - the first start in a fresh HOME writes the preferences file and, by the time it quits, the
#     wrapper's settings file, both in ~/.config/Varrow's/Quorvel/;
#   - the window is centred on the 1280x1024 screen, framed by a 26 px title bar and a 1 px
#     border around the editor (1000 x 89 by default) and the 30 px "input muted" bar, not on top;
#   - a second copy opens a second window while the first keeps running;
#   - with "Borderless Window" and "Pin" stored it starts without a title bar, 26 px shorter, on
#     top; "Borderless Window" turned off in the settings menu brings a 27 px title bar;
#   - "Quit" in the menu stores the processor's state and the window's position, and the next
#     start restores both.
#
# usage: standalone_startup.sh QUORVEL_BINARY AUDIO_TOOL   (harness.sh says how)
set -euo pipefail

app=${1:?usage: standalone_startup.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/harness.sh"
unset DISPLAY                              # a display of its own: the test types into the window
harness_begin "${2:?usage: standalone_startup.sh QUORVEL_BINARY AUDIO_TOOL}"
# A default sound card of the test's own: the machine's may be PipeWire's, with no server here.
"$harness_tool" write-demo "$harness_work/demo.raw" 30
harness_default_card "$harness_work/demo.raw"

readonly editor_width=1000 editor_height=89 muted_bar=30 title_bar=26 border=1
readonly screen_width=1280 screen_height=1024
readonly folder="$XDG_CONFIG_HOME/Varrow's/Quorvel"

started=$(date +%s%N)
say() { local ns=$(( $(date +%s%N) - started )); printf '%d.%02d s: %s\n' $(( ns / 1000000000 )) $(( ns % 1000000000 / 10000000 )) "$*"; }

# The framework marks a window on top only with an atom that a window manager makes
# (_NET_WM_STATE_ABOVE, used if it exists); on a display without one, xprop makes it here.
xprop -root -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_ABOVE
xprop -root -remove _NET_WM_STATE

# X, Y, WIDTH, HEIGHT of the program's window.
X= Y= WIDTH= HEIGHT=
window_geometry() {
    local SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$harness_window")"
}

on_top() { xprop -id "$harness_window" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; }

# Waits until the window is HEIGHT pixels high (it may change size while it starts).
wait_height() {
    local deadline=$(( $(date +%s) + 10 ))
    while window_geometry && [ "$HEIGHT" -ne "$1" ]; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the window is ${WIDTH}x${HEIGHT} at $X,$Y, not $1 px high"
        sleep 0.1
    done
}

# The settings menu, opened with the right button in the middle of the waveform, then KEYS once
# the menu's window is there (a slow build may take a while to open it).
menu() {
    window_geometry
    before=$(harness_visible_windows)
    harness_open_menu $(( X + WIDTH / 2 )) $(( Y + HEIGHT - border - editor_height / 2 ))
    xdotool key "$@"
}
before=

# Waits until the menu (and what it opened) is gone again.
wait_menu_closed() {
    local deadline=$(( $(date +%s) + 10 ))
    until [ "$(harness_visible_windows)" -le "$before" ]; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the settings menu stayed open"
        sleep 0.1
    done
}

# Down presses to the main menu's items while a recording folder is set (no "Set Recording
# Path"): Keep Recording, Takes, Audio Settings, Window, Settings, Duration, Mute Output, five
# themes, Quit.
readonly to_window=4 to_mute_output=7 to_quit=13
downs() { local i; for (( i = 0; i < $1; ++i )); do echo Down; done; }

wait_quit() {
    local deadline=$(( $(date +%s) + 10 )) status
    while harness_alive; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program did not quit within 10 s"
        sleep 0.1
    done
    wait "$harness_pid" && status=0 || status=$?
    harness_pid=
    [ "$status" -eq 0 ] || harness_fail "the program exited with status $status"
}

quit_by_menu() {
    menu $(downs "$to_quit") Return
    wait_quit
}

setting() {
    sed -n "s/.*<VALUE name=\"$1\" val=\"\\([^\"]*\\)\".*/\\1/p" "$harness_settings"
}

#------------------------------------------------------------------------------
# The first start, in a HOME without the program's folder.
rm -rf "$XDG_CONFIG_HOME/Varrow's"
harness_start "$app"
harness_wait_window 20
deadline=$(( $(date +%s) + 10 ))
until [ -f "$harness_preferences_file" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the first start wrote no $harness_preferences_file"
    sleep 0.1
done
say "the first start wrote $(ls "$folder" | tr '\n' ' ')"

window_height=$(( border + title_bar + muted_bar + editor_height + border ))      # 147
window_width=$(( border + editor_width + border ))                                # 1002
wait_height "$window_height"
[ "$WIDTH" -eq "$window_width" ] || harness_fail "the window is $WIDTH px wide, not $window_width"
# Centred as the framework centres: the screen's centre less half the size, rounded down.
[ "$X" -eq $(( screen_width / 2 - WIDTH / 2 )) ] && [ "$Y" -eq $(( screen_height / 2 - HEIGHT / 2 )) ] \
    || harness_fail "the ${WIDTH}x${HEIGHT} window is at $X,$Y, not centred on the ${screen_width}x${screen_height} screen"
! on_top || harness_fail "the window starts on top without \"Pin\""
say "window ${WIDTH}x${HEIGHT} at $X,$Y: a $title_bar px title bar, centred, not on top"
first_window=$harness_window

# A second copy opens a window of its own; the first runs on.
first_pid=$harness_pid
"$app" > "$harness_work/second.log" 2>&1 &
second_pid=$!
harness_also_stop "$second_pid"
deadline=$(( $(date +%s) + 20 ))
until [ "$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | wc -l)" -eq 2 ]; do
    kill -0 "$second_pid" 2>/dev/null || harness_fail "the second copy exited: $(tail -n 5 "$harness_work/second.log")"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no second window named Quorvel within 20 s"
    sleep 0.1
done
kill -INT "$second_pid"
wait "$second_pid" || harness_fail "the second copy did not quit cleanly"
harness_alive || harness_fail "the first copy exited when the second started or quit"
xdotool search --onlyvisible --name '^Quorvel$' | grep -qx "$first_window" || harness_fail "the first copy's window is gone"
say "a second copy opened a second window and quit; the first runs on"

kill -INT "$harness_pid"
wait_quit
# The first start, with no recording folder, asked for one in a window: no X error on the way.
harness_no_x_errors "$harness_work/app.log" "$harness_work/second.log"
[ -f "$harness_settings" ] || harness_fail "no $harness_settings after the first run"
[ "$(setting windowX),$(setting windowY)" = "$X,$Y" ] \
    || harness_fail "the settings store the window at $(setting windowX),$(setting windowY), not $X,$Y"
say "after quitting, the folder holds $(ls "$folder" | tr '\n' ' ')"

#------------------------------------------------------------------------------
# Borderless and pinned on top, as stored in the preferences.
harness_preferences "Borderless Window=1" "Pin=1"
harness_start "$app"
harness_wait_window 20
wait_height $(( window_height - title_bar ))
[ "$WIDTH" -eq "$window_width" ] || harness_fail "the borderless window is $WIDTH px wide, not $window_width"
on_top || harness_fail "the window does not start on top with \"Pin\" stored"
say "borderless and pinned: window ${WIDTH}x${HEIGHT} at $X,$Y, on top"

# Window > Borderless Window: a 27 px title bar, a message box saying so.
menu $(downs "$to_window") Right Return
deadline=$(( $(date +%s) + 10 ))
until xdotool search --onlyvisible --name '^Borderless Window - Success$' >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no \"Borderless Window - Success\" message within 10 s"
    sleep 0.1
done
xdotool key Return
wait_height $(( window_height - title_bar + 27 ))
say "Borderless Window turned off: window ${WIDTH}x${HEIGHT}, a 27 px title bar"
until ! xdotool search --onlyvisible --name '^Borderless Window - Success$' >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the message stayed after Return"
    sleep 0.1
done
grep -q '<VALUE name="Borderless Window" val="0"/>' "$harness_preferences_file" \
    || harness_fail "the preferences do not store Borderless Window off: $(cat "$harness_preferences_file")"

quit_by_menu
default_state=$(setting filterState)
[ -n "$default_state" ] || harness_fail "\"Quit\" stored no filterState"
say "\"Quit\" stored the processor's state (${#default_state} characters)"

#------------------------------------------------------------------------------
# Mute Output turned on and the window moved; "Quit" stores both, the next start restores them.
# Borderless Window is off now: the window starts with the framework's 26 px title bar again.
harness_start "$app"
harness_wait_window 20
wait_height "$window_height"
readonly moved_x=200 moved_y=300
# The program may still place its window while it settles after start-up (the wrapper sizes it
# to the editor and the notice), which can undo an early move: move until it stays.
for attempt in $(seq 20); do
    xdotool windowmove "$harness_window" "$moved_x" "$moved_y"
    sleep 0.3
    window_geometry
    [ "$X,$Y" = "$moved_x,$moved_y" ] && break
done
[ "$X,$Y" = "$moved_x,$moved_y" ] || harness_fail "the window does not stay at $moved_x,$moved_y but returns to $X,$Y"
menu $(downs "$to_mute_output") Return
wait_menu_closed
quit_by_menu
muted_state=$(setting filterState)
[ "$muted_state" != "$default_state" ] || harness_fail "Mute Output did not change the stored state"
[ "$(setting windowX),$(setting windowY)" = "$moved_x,$moved_y" ] \
    || harness_fail "the settings store the window at $(setting windowX),$(setting windowY), not $moved_x,$moved_y"
say "Mute Output on and the window at $moved_x,$moved_y: stored"

harness_start "$app"
harness_wait_window 20
wait_height "$window_height"
[ "$X,$Y" = "$moved_x,$moved_y" ] || harness_fail "the window starts at $X,$Y, not where it was left, $moved_x,$moved_y"
quit_by_menu
[ "$(setting filterState)" = "$muted_state" ] \
    || harness_fail "the state stored after a restart differs from the one stored before: it was not restored"
say "the next start put the window at $X,$Y and restored the processor's state"
echo "PASS in $(( ($(date +%s%N) - started) / 1000000000 )) s"
