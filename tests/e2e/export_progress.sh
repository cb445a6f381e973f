#!/usr/bin/env bash
# End-to-end test of a long export in the real standalone program on ALSA: with a 120 s ring,
# "Trim Silence" off and a slow disk (SlowDisk.c, 8 MB/s in the recording folder), the whole
# waveform selected and written with 's' takes about six seconds, on any machine.
#
# 1. Once it has run 250 ms, the view shows its progress: a box across the middle of the
#    waveform, the bar in it filling with the accent colour as far as the part-file has come,
#    further on a later look. Escape gives the export up: the box goes, and nothing is left in
#    the recording folder, hidden files included.
# 2. The same export left to run leaves exactly one WAV file: the whole ring as it was when 's'
#    was pressed, the input bit for bit between the silence before the capture began and the
#    slots it has not reached yet, less only what the write head took meanwhile.
#
# usage: export_progress.sh QUORVEL_BINARY AUDIO_TOOL SLOW_DISK_LIBRARY   (snippets.sh and
# harness.sh say how)
set -euo pipefail

app=${1:?usage: export_progress.sh QUORVEL_BINARY AUDIO_TOOL SLOW_DISK_LIBRARY}
tool=${2:?usage: export_progress.sh QUORVEL_BINARY AUDIO_TOOL SLOW_DISK_LIBRARY}
slow_disk=${3:?usage: export_progress.sh QUORVEL_BINARY AUDIO_TOOL SLOW_DISK_LIBRARY}
readonly disk_rate=8000000
snippet_ring_seconds=120
snippet_preferences=("Trim Silence=0")
harness_program_env=("LD_PRELOAD=$slow_disk" QUORVEL_SLOW_DISK_FOLDER_NAME=recordings
                     "QUORVEL_SLOW_DISK_BYTES_PER_SECOND=$disk_rate")
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/takes.sh"

[ -f "$slow_disk" ] || { echo "FAIL: no slow disk library at $slow_disk"; exit 1; }
snippet_begin "$app" "$tool"
grep -q "/${slow_disk##*/}\$" "/proc/$harness_pid/maps" || harness_fail "the program did not load the slow disk $slow_disk"

readonly second=$harness_rate capacity=$snippet_capacity
readonly region_bytes=$(( capacity * 8 ))          # the whole ring, stereo 32-bit float
recordings="$harness_work/recordings"

# The progress box as TestComponent::paintExportProgress draws it: 360 x 22 in the middle of the
# waveform, framed in the accent colour; the bar fills its inside (2 px in) from the left. The
# probed row is the bar's second, above the text.
readonly box_width=360 box_height=22
readonly box_x=$(( snippet_margin + (snippet_area_width - box_width) / 2 ))
readonly box_y=$(( snippet_margin + (snippet_editor_height - 2 * snippet_margin - box_height) / 2 ))
readonly bar_room=$(( box_width - 4 ))

# Prints the bar's width in pixels while the box is shown, -1 while it is not: the row starts
# and ends with the frame's colour, unlike the box's inside beside it, and the bar is the run of
# one colour from its left end (none while it has the inside's colour).
bar_fill() {
    local row
    mapfile -t row < <(snippet_pixels "$box_x" "$box_width" $(( box_y + 3 )))
    [ "${#row[@]}" -eq "$box_width" ] || harness_fail "the screen gave ${#row[@]} pixels of the box's row, not $box_width"
    local frame=${row[0]} inside=${row[1]} bar=${row[2]} width=0
    if [ "$frame" != "${row[box_width - 1]}" ] || [ "$frame" = "$inside" ] || [ "$inside" != "${row[box_width - 2]}" ]; then
        echo -1
        return
    fi
    if [ "$bar" != "$inside" ]; then
        while [ "$width" -lt "$bar_room" ] && [ "${row[width + 2]}" = "$bar" ]; do width=$(( width + 1 )); done
    fi
    echo "$width"
}

# The bytes of the snippet's part-file so far (0 before it is there).
part_bytes() {
    find "$recordings" -mindepth 1 -maxdepth 1 -name '.*.part' -printf '%s\n' 2>/dev/null | head -n 1 | grep . || echo 0
}

# How far the part-file's audio has come, in bar pixels.
part_pixels() {
    local bytes=$1
    echo $(( (bytes > 44 ? bytes - 44 : 0) * bar_room / region_bytes ))
}

# The view's pixels at a moment: the bar, and the part-file's size just before and after.
fill= before_px= after_px=
look() {
    before_px=$(part_pixels "$(part_bytes)")
    fill=$(bar_fill)
    after_px=$(part_pixels "$(part_bytes)")
}

# Selects the whole waveform (from its first column to past its last) and presses 's'.
export_whole_ring() {
    snippet_select "$snippet_margin" $(( snippet_editor_width - 2 ))
    played_before=$(take_position)
    xdotool key s
    pressed_ns=$(date +%s%N)
    played_after=$(take_position)
}
played_before= played_after= pressed_ns=

since_pressed() { echo $(( ($(date +%s%N) - pressed_ns) / 1000000 )); }

# The bar follows the part-file: a bar painted before the first size was read and up to a frame
# late may trail it by a few pixels; one that reads a chunk ahead of what is written, lead it.
check_bar_follows_file() {
    local slack=$(( bar_room / 20 ))
    [ "$fill" -ge $(( before_px - slack )) ] && [ "$fill" -le $(( after_px + slack )) ] \
        || harness_fail "the bar is $fill of $bar_room px; the part-file had come $before_px to $after_px px"
}

#-------------------------------------------------------------------------------------------------
snippet_wait_passed
snippet_wait_captured $(( snippet_signal_column + 20 ))
[ "$(bar_fill)" -eq -1 ] || harness_fail "the progress box is there before any export"

# 1. Shown, growing, and given up with Escape.
export_whole_ring
deadline=$(( $(date +%s) + 10 ))
while look && [ "$fill" -lt 0 ]; do
    [ -z "$(find "$recordings" -name 'VA_*.wav')" ] \
        || harness_fail "the export ended after $(since_pressed) ms without showing its progress"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "no progress box $(since_pressed) ms after 's'"
    sleep 0.05
done
echo "$(snippet_elapsed) s: the progress box shows $(since_pressed) ms after 's', the bar $fill of $bar_room px;" \
     "the part-file at $before_px to $after_px px"
check_bar_follows_file
first_fill=$fill

# A quarter of the way on, where a bar that counts wrong is far off the file.
deadline=$(( $(date +%s) + 10 ))
while look && [ "$before_px" -lt $(( bar_room / 4 )) ]; do
    [ "$fill" -ge 0 ] || harness_fail "the progress box went after $(since_pressed) ms, with the part-file at $before_px px"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the part-file came no further than $before_px px in 10 s"
    sleep 0.05
done
[ "$fill" -gt "$first_fill" ] || harness_fail "the bar did not grow from $first_fill px: it is $fill px"
echo "$(snippet_elapsed) s: $(since_pressed) ms after 's' the bar is $fill px; the part-file at $before_px to $after_px px"
check_bar_follows_file
[ "$fill" -lt "$bar_room" ] || harness_fail "the bar is full while the export runs"
[ -n "$(find "$recordings" -mindepth 1 -maxdepth 1 -name '.*.part')" ] \
    || harness_fail "no part-file while the export runs: $(ls -A "$recordings" | tr '\n' ' ')"

xdotool key Escape
escaped_ns=$(date +%s%N)
deadline=$(( $(date +%s) + 10 ))
until [ "$(bar_fill)" -eq -1 ]; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the progress box stayed 10 s after Escape"
    sleep 0.05
done
# The box goes once the export's thread is over: nothing is written after this.
echo "$(snippet_elapsed) s: the progress box went $(( ($(date +%s%N) - escaped_ns) / 1000000 )) ms after Escape"
left=$(ls -A "$recordings")
[ -z "$left" ] || harness_fail "Escape left files in the recording folder: $(tr '\n' ' ' <<< "$left")"
[ -z "$(find "/proc/$harness_pid/fd" -lname "$recordings/*" 2>/dev/null)" ] \
    || harness_fail "the program still holds a file of the recording folder open"
echo "    the recording folder is empty"

# 2. Left to run: one whole file.
export_whole_ring
snippet_wait_file 60
took_ms=$(since_pressed)
result=$("$harness_tool" check-ring "$snippet_input" "$snippet_file" 2>&1) \
    || harness_fail "${snippet_file##*/} is not the ring's silence and input: $result"
read -r start frames silent after <<< "$(tail -n 1 <<< "$result")"
length=$(( silent + frames + after ))
last=$(( start + frames - 1 ))
echo "    $(head -n 1 <<< "$result")"
echo "    written in $took_ms ms: $silent silent frames, input frames $start to $(( last + 1 )) bit for bit," \
     "$after silent frames; $length of the ring's $capacity frames"
echo "    the input had played up to frame $played_before before 's', $played_after after"

# The write head takes the oldest slots while the export reads them: no more than it records
# meanwhile, and a chunk.
[ "$length" -le "$capacity" ] && [ "$length" -ge $(( capacity - (took_ms / 1000 + 1) * second - 65536 )) ] \
    || harness_fail "the file holds $length frames; the ring $capacity, and $took_ms ms went by"
[ "$start" -eq "$snippet_first" ] || harness_fail "the file's input starts at frame $start, not at $snippet_first, where the capture's signal began"
[ "$last" -ge "$played_before" ] && [ "$last" -le $(( played_after + second )) ] \
    || harness_fail "the file's input ends at frame $last; 's' was pressed between frames $played_before and $played_after"
[ "$(bar_fill)" -eq -1 ] || harness_fail "the progress box stayed after the export"

[ ! -s "$harness_messages" ] || harness_fail "the program showed a message: $(cat "$harness_messages")"
harness_no_x_errors "$harness_work/app.log"
harness_no_assertions "$harness_work/app.log"
echo "PASS in $(snippet_elapsed) s"
