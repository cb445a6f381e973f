#!/usr/bin/env bash
# End-to-end test of crash recovery in the real standalone program, on ALSA (the harness's file
# and null plug-ins), with the default 30 s ring:
#
# 1. The program captures into a file of its own in shared memory ($QUORVEL_CAPTURE_ROOT/
#    quorvel-<uid>/capture-<pid>-*.ring), held open. About 20 s of the indexed signal are played
#    into it, then it is killed (SIGKILL): the file stays, with no lock on it.
# 2. The program starts again in the same HOME, its input silent now, and leaves the file alone
#    while it captures into one of its own. Its view tells of the recovered capture (a notice at
#    the bottom left) until the settings menu opens; the menu's "Recovered Captures" (third
#    item, a submenu) offers it first, and choosing it adopts it: the program holds the file,
#    locked (no orphan any more), and its own fresh capture's file goes.
# 3. The whole ring selected and written with 's': one WAV file holding the silence from before
#    the input was let in, the input bit for bit from the first frame the capture held to the
#    last block before the kill, and the slots the capture never reached, silent.
#
# usage: crash_recovery.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: crash_recovery.sh QUORVEL_BINARY AUDIO_TOOL}
snippet_input_seconds=40                            # 20 s played, with time to spare
snippet_preferences=("Trim Silence=0")              # the file holds the whole ring, silence too
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/takes.sh"

readonly second=$harness_rate capacity=$snippet_capacity played_seconds=20

snippet_begin "$app" "${2:?usage: crash_recovery.sh QUORVEL_BINARY AUDIO_TOOL}"
readonly captures="$harness_captures/quorvel-$(id -u)"

# The capture files in the folder, one a line.
capture_files() {
    find "$captures" -mindepth 1 -maxdepth 1 -name 'capture-*.ring' -printf '%f\n' 2>/dev/null | sort
}

# True while the program holds FILE open.
held_by_program() {
    [ -n "$(find "/proc/$harness_pid/fd" -lname "$1" 2>/dev/null)" ]
}

# True while some process holds a flock on FILE: the kernel's list tells, without taking a lock
# that the program could find in the way.
locked() {
    local inode
    inode=$(stat -c %i "$1") || return 1
    grep -Eq "FLOCK .* [0-9a-f]+:[0-9a-f]+:$inode " /proc/locks
}

# waits_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, failing saying WHAT after
# SECONDS or when the program exits.
waits_for() {
    local seconds=$1 what=$2 deadline=$(( $(date +%s) + $1 ))
    shift 2
    until "$@"; do
        harness_alive || harness_fail "the program exited: $what"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "$what within $seconds s"
        sleep 0.1
    done
}

# The editor's screen position in the program's window, as snippet_begin found it for the first.
locate_editor() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$harness_window")"
    local border=$(( (WIDTH - snippet_editor_width) / 2 ))
    snippet_editor_x=$(( X + border ))
    snippet_editor_y=$(( Y + HEIGHT - border - snippet_editor_height ))
}

# The notice is drawn at the bottom left of the view, over the waveform's silence: two lines of
# text in a framed box. A row through its second line shows the text's colours; the same row
# without it, one colour.
readonly notice_x=40 notice_y=$(( snippet_editor_height - snippet_margin - 12 ))
notice_colours() { snippet_pixels "$notice_x" 200 "$notice_y" | sort -u | wc -l; }
notice_shown() { [ "$(notice_colours)" -ge 3 ]; }
notice_gone() { [ "$(notice_colours)" -eq 1 ]; }

#-------------------------------------------------------------------------------------------------
# 1. A capture in shared memory, killed.
snippet_wait_passed
one_capture_held() {
    local files
    files=$(capture_files)
    [ -n "$files" ] && [ "$(wc -l <<< "$files")" -eq 1 ] && held_by_program "$captures/$files"
}
waits_for 10 "the program held no one capture file in $captures" one_capture_held
readonly capture="$captures/$(capture_files)"
[[ "${capture##*/}" == "capture-$harness_pid-"* ]] || harness_fail "the capture file ${capture##*/} is not named after the program's pid $harness_pid"
[ "$(stat -c %a "$captures")" = 700 ] && [ "$(stat -c %a "$capture")" = 600 ] \
    || harness_fail "the folder and file are mode $(stat -c %a "$captures") and $(stat -c %a "$capture"), not 700 and 600"
echo "$(snippet_elapsed) s: the program captures into ${capture##*/}"
notice_gone || harness_fail "the view shows something at the notice's place before any crash ($(notice_colours) colours)"

readonly kill_after=$(( snippet_first + played_seconds * second ))
played_enough() { [ "$(take_position)" -ge "$kill_after" ]; }
waits_for $(( played_seconds + 30 )) "the program did not play $played_seconds s of the signal" played_enough
kill_at=$(take_position)
kill -KILL "$harness_pid"
wait "$harness_pid" 2>/dev/null || true
cp "$harness_work/app.log" "$harness_work/app-killed.log"
echo "$(snippet_elapsed) s: killed the program after input frame $kill_at"

# The output sink (the program's child) plays out what the pipe still holds, then ends: the
# output then tells every frame the program had played.
sink_done() { [ -z "$(find /proc/[0-9]*/fd -lname "$harness_output" 2>/dev/null)" ]; }
deadline=$(( $(date +%s) + 10 ))
until sink_done; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the output sink still writes 10 s after the kill"
    sleep 0.1
done
played_after=$(take_position)

[ "$(capture_files)" = "${capture##*/}" ] || harness_fail "after the kill the folder holds: $(capture_files | tr '\n' ' ')"
[ "$(head -c 8 "$capture")" = QRVLRING ] || harness_fail "the capture file left does not start with its header"
! locked "$capture" || harness_fail "the capture file is still locked after the kill"
echo "    the capture file is left, unlocked; the output ends at input frame $played_after"

#-------------------------------------------------------------------------------------------------
# 2. The next start, silent, tells of the capture, offers it and adopts it.
harness_sound_card /dev/zero
harness_start "$app"
harness_wait_window 20
locate_editor

# Its own capture, once its audio runs: a second file, held. The one left stays an orphan.
own_capture=
own_capture_held() {
    local name
    for name in $(capture_files); do
        if [ "$captures/$name" != "$capture" ] && held_by_program "$captures/$name"; then
            own_capture="$captures/$name"
            return 0
        fi
    done
    return 1
}
waits_for 20 "the restarted program held no capture file of its own" own_capture_held
! held_by_program "$capture" && ! locked "$capture" || harness_fail "the restarted program took the capture left before it was asked to"
echo "$(snippet_elapsed) s: the restarted program captures into ${own_capture##*/}; ${capture##*/} is left alone"

waits_for 10 "the view showed no notice at its bottom left" notice_shown
echo "$(snippet_elapsed) s: the view shows a notice at its bottom left"

# Settings menu > "Recovered Captures" (third item, after "Keep Recording" and "Takes"): Right
# opens the submenu, its first item highlighted, the newest capture left behind.
harness_open_menu "$(snippet_screen_x 500)" "$(snippet_screen_y "$snippet_row")"
windows=$(harness_visible_windows)
xdotool key Down Down Down Right
submenu_open() { [ "$(harness_visible_windows)" -gt "$windows" ]; }
waits_for 10 "the third item of the settings menu opened no submenu (no \"Recovered Captures\")" submenu_open
xdotool key Return
menus_closed() { [ "$(harness_visible_windows)" -eq 1 ]; }
waits_for 10 "the settings menu did not close after choosing the recovered capture" menus_closed
echo "$(snippet_elapsed) s: chose the first of \"Recovered Captures\" in the settings menu"

adopted() { held_by_program "$capture" && locked "$capture"; }
waits_for 10 "the program did not open and lock ${capture##*/}" adopted
own_gone() { [ ! -e "$own_capture" ]; }
waits_for 10 "the program's own capture file ${own_capture##*/} stayed after the adoption" own_gone
[ "$(capture_files)" = "${capture##*/}" ] || harness_fail "after the adoption the folder holds: $(capture_files | tr '\n' ' ')"
echo "$(snippet_elapsed) s: the program holds ${capture##*/}, locked; its own capture file is gone"

waits_for 10 "the notice stayed after the settings menu opened" notice_gone

#-------------------------------------------------------------------------------------------------
# 3. The whole ring written.
xdotool windowfocus --sync "$harness_window"
snippet_select "$snippet_margin" $(( snippet_editor_width - 2 ))
xdotool key s
snippet_wait_file 30
result=$("$harness_tool" check-ring "$snippet_input" "$snippet_file" 2>&1) \
    || harness_fail "${snippet_file##*/} is not the ring's silence and input: $result"
read -r start frames silent after <<< "$(tail -n 1 <<< "$result")"
readonly length=$(( silent + frames + after )) last=$(( start + frames - 1 ))
echo "    $(head -n 1 <<< "$result")"
echo "    $silent silent frames, input frames $start to $last bit for bit, $after silent frames;" \
     "$length of the ring's $capacity frames"
echo "    the program had played up to frame $kill_at before the kill, $played_after in all"

[ "$length" -le "$capacity" ] && [ "$length" -ge $(( capacity - 2 * capacity / snippet_area_width )) ] \
    || harness_fail "the file holds $length frames, not the ring's $capacity"
[ "$start" -eq "$snippet_first" ] || harness_fail "the file's input starts at frame $start, not at $snippet_first, where the capture's signal began"
# Each block is in the ring before it is played, and the ring's position is stored after every
# block: the ring holds what was played, and at most what the sound card's buffers held on top.
[ "$last" -ge "$played_after" ] && [ "$last" -le $(( played_after + second / 2 )) ] \
    || harness_fail "the file's input ends at frame $last; the program had played up to $played_after"

#-------------------------------------------------------------------------------------------------
# 4. A clean end (an interrupt, as a desktop's logout sends) removes the adopted capture's file:
#    only a crash leaves one behind.
harness_quit 20
[ -z "$(capture_files)" ] || harness_fail "quitting left capture files behind: $(capture_files | tr '\n' ' ')"
echo "    quitting removed the adopted capture's file"

[ ! -e "$harness_messages" ] || harness_log_lacks "crash recovery messages" '^\(Crash Recovery\|Recovered Captures\)' "$harness_messages"
harness_no_x_errors "$harness_work/app-killed.log" "$harness_work/app.log"
harness_no_assertions "$harness_work/app-killed.log" "$harness_work/app.log"
echo "PASS in $(snippet_elapsed) s"
