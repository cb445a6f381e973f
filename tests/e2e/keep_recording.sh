#!/usr/bin/env bash
# End-to-end test of Keep Recording in the real standalone program, on ALSA (the harness's file
# and null plug-ins) or on a JACK server (its dummy driver), with the default 30 s ring:
#
# 1. 'r' starts a take soon after the program starts: it begins at the oldest sample the ring
#    holds, which is where the capture began. 'r' again, three minutes later (six times round the
#    ring), stops it: one file "VA_*.wav" holds the input bit for bit from the first frame the
#    capture held (the silence from before the input was let in may be left out) to the moment
#    of the second 'r'.
# 2. 'r' starts a second take, now at the oldest sample of the full ring, 30 s back. The program
#    is killed (SIGKILL) while it runs: libsndfile reads the hidden part-file it leaves, bit for
#    bit, up to within 2 s of the kill. The next start finishes the file, names it, says so
#    ("Keep Recording - Success"), and the named file holds at least what was read.
#
# usage: keep_recording.sh QUORVEL_BINARY AUDIO_TOOL alsa|jack   (snippets.sh and harness.sh say how)
# QUORVEL_TAKE_SECONDS shortens the first take for a quick look (180 unless set).
set -euo pipefail

app=${1:?usage: keep_recording.sh QUORVEL_BINARY AUDIO_TOOL alsa|jack}
tool=${2:?usage: keep_recording.sh QUORVEL_BINARY AUDIO_TOOL alsa|jack}
backend=${3:?usage: keep_recording.sh QUORVEL_BINARY AUDIO_TOOL alsa|jack}
readonly take_length=${QUORVEL_TAKE_SECONDS:-180}
snippet_input_seconds=$(( take_length + 90 ))      # the whole run, with time to spare
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/takes.sh"

case "$backend" in
    # Exactness needs three minutes without an xrun: cycles of 4096 frames (85 ms), as a Debug
    # build on a loaded two-core machine once missed a 1024-frame cycle in such a run. The
    # deadlines themselves are scripts/soak's subject.
    jack) snippet_begin "$app" "$tool" jack "${QUORVEL_JACK_PERIOD:-4096}"; input=- ;;
    alsa) snippet_begin "$app" "$tool"; input=$snippet_input ;;
    *)    harness_fail "no back-end $backend (alsa or jack)" ;;
esac
readonly second=$harness_rate capacity=$snippet_capacity

#-------------------------------------------------------------------------------------------------
# 1. Three minutes through the 30 s ring.
snippet_wait_passed
readonly began_at=$(date +%s)                       # the time of the take's first sample
take_key_r
take_wait_part 10
[ "$(snippet_recordings | grep -c '^VA_')" -eq 0 ] || harness_fail "a take file appeared while the take ran"

readonly stop_after=$(( snippet_first + take_length * second ))
deadline=$(( $(date +%s) + take_length + 60 ))
reported=0
while position=$(take_position) && [ "$position" -lt "$stop_after" ]; do
    harness_alive || harness_fail "the program exited during the take"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program played $(take_seconds $(( position - snippet_first ))) s in $(( take_length + 60 )) s"
    if [ $(( (position - snippet_first) / (30 * second) )) -gt "$reported" ]; then
        reported=$(( (position - snippet_first) / (30 * second) ))
        echo "$(snippet_elapsed) s: $(( reported * 30 )) s of the take played"
    fi
    sleep 0.5
done

take_stop_with_r "$input" "$began_at"
readonly first_take_last=$(( take_start + take_frames - 1 ))
echo "    'r' pressed after input frame $take_stop_from; the file ends at $first_take_last; input frame $take_stop_to played when it was there"

[ "$take_start" -eq "$snippet_first" ] \
    || harness_fail "the take starts at input frame $take_start, not at $snippet_first, where the capture's signal began"
[ "$take_silent" -le "$capacity" ] || harness_fail "the take begins with $take_silent silent frames"
[ "$first_take_last" -ge "$take_stop_from" ] || harness_fail "the take ends at input frame $first_take_last, before 'r' was pressed ($take_stop_from)"
[ "$first_take_last" -le $(( take_stop_to + second )) ] \
    || harness_fail "the take ends at input frame $first_take_last, later than the program had played ($take_stop_to) and a second"
[ "$take_frames" -ge $(( take_length * second )) ] || harness_fail "the take is $(take_seconds "$take_frames") s long"
[ -z "$(take_parts)" ] || harness_fail "a part-file is left after the take: $(take_parts | tr '\n' ' ')"
echo "$(snippet_elapsed) s: the take holds the input bit for bit from its first sample to its last"

#-------------------------------------------------------------------------------------------------
# 2. A take in the full ring, killed.
take_focus
pressed_at=$(take_position)
readonly oldest_at=$(( $(date +%s) - capacity / second ))
xdotool key r
take_wait_part 10
# The writer has caught up with the ring's 30 s and has updated the header since: libsndfile
# reads the part-file two seconds past the key press.
deadline=$(( $(date +%s) + 60 )) read_start=0 read_frames=0
until result=$("$harness_tool" check-take "$input" "$take_part" 2>/dev/null) \
      && read -r read_start read_frames _ <<< "$(tail -n 1 <<< "$result")" \
      && [ $(( read_start + read_frames )) -gt $(( pressed_at + 2 * second )) ]; do
    harness_alive || harness_fail "the program exited during the second take"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "libsndfile read the part-file only up to $(( read_start + read_frames )) after 60 s; 'r' came after $pressed_at"
    sleep 0.5
done
kill_at=$(take_position)
kill -KILL "$harness_pid"
wait "$harness_pid" 2>/dev/null || true
echo "$(snippet_elapsed) s: killed the program after input frame $kill_at"

part=$take_part
[ -f "$part" ] || harness_fail "the part-file ${part##*/} is gone after the kill: $(snippet_recordings | tr '\n' ' ')"
take_check "$input" "$part"
readonly part_start=$take_start part_frames=$take_frames part_last=$(( take_start + take_frames - 1 ))
echo "    'r' pressed after input frame $pressed_at; the part-file ends $(take_seconds $(( kill_at - part_last ))) s before the kill"

# The write head had reached at least $pressed_at: the oldest sample it held is at most a
# second (the key's way and the output's latency) after $pressed_at - capacity.
[ "$take_silent" -eq 0 ] || harness_fail "the take in the full ring begins with $take_silent silent frames"
[ "$part_start" -ge $(( pressed_at - capacity )) ] && [ "$part_start" -le $(( pressed_at - capacity + second )) ] \
    || harness_fail "the take starts at input frame $part_start; the oldest in the ring was from $(( pressed_at - capacity )) on"
[ "$part_last" -ge $(( kill_at - 2 * second )) ] \
    || harness_fail "libsndfile reads the part-file up to input frame $part_last, more than 2 s before the kill ($kill_at)"

# The next start finishes the part-file, names it and tells the user.
harness_start "$app"
harness_wait_window 20
take_wait_file 20
snippet_check_name "${take_file##*/}" "$oldest_at"
take_check "$input" "$take_file"
[ "$take_start" -eq "$part_start" ] && [ "$take_frames" -ge "$part_frames" ] \
    || harness_fail "the recovered take holds input frames $take_start on ($take_frames), not the part-file's $part_start on ($part_frames)"
[ -z "$(take_parts)" ] || harness_fail "a part-file is left after the recovery: $(take_parts | tr '\n' ' ')"
harness_wait_message "Keep Recording - Success" 10
echo "$(snippet_elapsed) s: the recovered take is named, holds $(take_seconds $(( take_frames - part_frames ))) s more than libsndfile read before, and the user is told"

harness_no_x_errors "$harness_work/app.log"
echo "PASS in $(snippet_elapsed) s"
