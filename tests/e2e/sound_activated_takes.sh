#!/usr/bin/env bash
# End-to-end test of "Sound-Activated Takes" in the real standalone program on ALSA: with the
# preference on (a 1 s pre-roll, a 2 s hold, the silence threshold at -40 dB and the trim off,
# all set in the preferences file before the start), an input of three loud phrases (-12 to
# -6 dB) between quiet stretches (-84 to -78 dB, longer than hold and pre-roll together) leaves
# three take files, each holding its phrase bit for bit with the second before it and the
# quiet that ended it: from a second before the phrase to no more than the hold (and half a
# second for the take thread's pace) after it.
#
# usage: sound_activated_takes.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: sound_activated_takes.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/takes.sh"

readonly lead=5 phrase=2 gap=6 count=3 pre_roll=1 hold=2
readonly second=$harness_rate

unset DISPLAY                          # a display of its own: no other program's window in the way
harness_begin "${2:?usage: sound_activated_takes.sh QUORVEL_BINARY AUDIO_TOOL}"
input="$harness_work/input.raw"
"$harness_tool" write-phrases "$input" "$lead" "$phrase" "$gap" "$count"
harness_sound_card "$input"
harness_preferences "Sound-Activated Takes=1" "Take Pre-Roll=$pre_roll" "Take Hold=$hold" \
                    "Noise Threshold=-40" "Trim Silence=0"
harness_start "$app"
harness_wait_window 20

# The capture must hold the first phrase's pre-roll: it began before then.
deadline=$(( $(date +%s) + 20 ))
until passed=$("$harness_tool" first-passed "$harness_output"); do
    [ $? -eq 3 ] || harness_fail "the output is not the input passed through"
    harness_alive || harness_fail "the program exited early"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program passed no signal through in 20 s"
    sleep 0.1
done
readonly first=${passed% *}
echo "$(snippet_elapsed) s: the program passed input frame $first through first"
[ "$first" -le $(( (lead - pre_roll) * second )) ] \
    || harness_fail "the capture began at input frame $first, after the first phrase's pre-roll: the program started too slowly"

found=" "
for _ in $(seq "$count"); do
    take_wait_file $(( lead + count * (phrase + gap) + 10 ))
    snippet_check_name "${take_file##*/}"
    take_check "$input" "$take_file"
    # The phrase whose pre-roll the take starts at.
    k=$(( (take_start + pre_roll * second - lead * second + (phrase + gap) * second / 2) / ((phrase + gap) * second) ))
    [ "$k" -ge 0 ] && [ "$k" -lt "$count" ] && [[ "$found" != *" $k "* ]] \
        || harness_fail "${take_file##*/} starts at input frame $take_start, at no phrase's pre-roll not taken before"
    found+="$k "
    phrase_start=$(( (lead + k * (phrase + gap)) * second ))
    phrase_end=$(( phrase_start + phrase * second ))
    take_end=$(( take_start + take_frames ))
    echo "    phrase $(( k + 1 )): input frames $phrase_start to $phrase_end; the take starts" \
         "$(take_seconds $(( phrase_start - take_start ))) s before it and ends $(take_seconds $(( take_end - phrase_end ))) s after"

    [ "$take_silent" -eq 0 ] || harness_fail "the take begins with $take_silent silent frames"
    # The pre-roll counts from the first loud frame, which the input tells to the frame; a
    # twentieth of a second allows for a level measured over a few samples.
    [ $(( phrase_start - pre_roll * second - take_start )) -le $(( second / 20 )) ] \
        && [ $(( take_start - (phrase_start - pre_roll * second) )) -le $(( second / 20 )) ] \
        || harness_fail "the take starts $(take_seconds $(( phrase_start - take_start ))) s before its phrase, not $pre_roll s"
    [ "$take_end" -ge "$phrase_end" ] || harness_fail "the take ends before its phrase does"
    [ "$take_end" -le $(( phrase_end + hold * second + second / 2 )) ] \
        || harness_fail "the take ends $(take_seconds $(( take_end - phrase_end ))) s after its phrase; the hold is $hold s"
done

# Nothing more: the quiet after the last phrase started no take.
sleep $(( hold + 1 ))
names=$(find "$harness_work/recordings" -mindepth 1 -maxdepth 1 -name 'VA_*.wav' -printf '%f\n')
[ "$(wc -l <<< "$names")" -eq "$count" ] || harness_fail "$(wc -l <<< "$names") take files, not $count: $(tr '\n' ' ' <<< "$names")"
[ -z "$(take_parts)" ] || harness_fail "a take is still running: $(take_parts | tr '\n' ' ')"
harness_no_x_errors "$harness_work/app.log"
echo "PASS in $(snippet_elapsed) s"
