#!/usr/bin/env bash
# End-to-end test of a take whose recording folder goes while it runs, in the real standalone
# program on ALSA: 'r' starts a take, which is written into a hidden part-file in the recording
# folder; a few seconds later the folder is deleted (rm -rf, the part-file with it). The program
# goes on in its rescue folder ($XDG_DATA_HOME/Quorvel/Rescued, inside the test's private home),
# and says so at once: a "Keep Recording - Error" message box naming that folder. 'r' stops the
# take a few seconds later: the one file in the rescue folder holds the input bit for bit from
# the take's first frame, through the deletion, to the stop; nothing is left where the recording
# folder was, and no other message was shown.
#
# usage: take_rescue.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: take_rescue.sh QUORVEL_BINARY AUDIO_TOOL}
snippet_input_seconds=50                            # the whole run, with time to spare
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/takes.sh"

readonly before=3 after=4                            # seconds recorded before and after the deletion
readonly second=$harness_rate capacity=$snippet_capacity

snippet_begin "$app" "${2:?usage: take_rescue.sh QUORVEL_BINARY AUDIO_TOOL}"
input=$snippet_input
recordings="$harness_work/recordings"
rescue="$XDG_DATA_HOME/Quorvel/Rescued"
[[ "$rescue" == "$HOME"/* ]] || harness_fail "the rescue folder $rescue is outside the test's home"

# Waits until the program has played input frame FRAME.
play_until() {
    local frame=$1 deadline=$(( $(date +%s) + 30 )) position
    while position=$(take_position) && [ "$position" -lt "$frame" ]; do
        harness_alive || harness_fail "the program exited during the take"
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program played up to input frame $position in 30 s, not $frame"
        sleep 0.1
    done
}

#-------------------------------------------------------------------------------------------------
# The take starts in the recording folder.
snippet_wait_passed
readonly began_at=$(date +%s)                       # the time of the take's first sample
take_key_r
take_wait_part 10
play_until $(( $(take_position) + before * second ))

# The folder goes, the part-file in it.
gone_from=$(take_position)
rm -rf "$recordings"
gone_ns=$(date +%s%N)
echo "$(snippet_elapsed) s: deleted the recording folder after input frame $gone_from"

harness_wait_message "Keep Recording - Error" 10
told_ms=$(( ($(date +%s%N) - gone_ns) / 1000000 ))
echo "$(snippet_elapsed) s: \"Keep Recording - Error\" shown $told_ms ms after the deletion"

# What the box says (title, text, a blank line each in the log): the rescue folder, where the
# take goes on.
told=$(awk -v title="Keep Recording - Error" '$0 == title { getline; print }' "$harness_messages")
echo "    \"$told\""
[[ "$told" == *"$rescue"* ]] || harness_fail "the message does not name the rescue folder $rescue: $told"

# The take goes on there, in a part-file of its own.
take_folder=$rescue
take_wait_part 10
play_until $(( gone_from + after * second ))

# The box holds the keyboard until it is dismissed; then 'r' stops the take.
harness_dismiss_message
take_stop_with_r "$input" "$began_at"
readonly last=$(( take_start + take_frames - 1 ))
echo "    the capture began at input frame $snippet_first; the folder went after $gone_from;" \
     "'r' was pressed after $take_stop_from; the file ends at $last"

[ "$take_start" -eq "$snippet_first" ] \
    || harness_fail "the take starts at input frame $take_start, not at $snippet_first, where the capture's signal began"
[ "$take_silent" -le "$capacity" ] || harness_fail "the take begins with $take_silent silent frames"
[ "$last" -ge "$take_stop_from" ] || harness_fail "the take ends at input frame $last, before 'r' was pressed ($take_stop_from)"
[ "$last" -le $(( take_stop_to + second )) ] \
    || harness_fail "the take ends at input frame $last, later than the program had played ($take_stop_to) and a second"

# Nothing else: no part-file, no copy in the rescue folder, nothing where the folder was, no
# other message.
[ "$(take_files)" = "${take_file##*/}" ] || harness_fail "the rescue folder holds more than the take: $(take_files | tr '\n' ' ')"
if [ -e "$recordings" ]; then
    harness_fail "something is where the recording folder was: $(ls -la "$recordings")"
fi
shown=$(awk 'BEGIN { RS = "" } END { print NR }' "$harness_messages")
[ "$shown" -eq 1 ] || harness_fail "$shown messages were shown, not the one"

harness_no_x_errors "$harness_work/app.log"
harness_no_assertions "$harness_work/app.log"
echo "PASS in $(snippet_elapsed) s"
