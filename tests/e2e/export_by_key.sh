#!/usr/bin/env bash
# End-to-end test of the real standalone program: a region selected on the waveform with the
# pointer and written with the 's' key becomes one WAV file in the recording folder holding
# exactly the selected audio: 48 kHz, stereo, 32-bit float, the input's samples bit for bit.
# The device's audio thread runs real-time (SCHED_FIFO), or the program said why not.
#
# usage: export_by_key.sh QUORVEL_BINARY AUDIO_TOOL   (snippets.sh and harness.sh say how)
set -euo pipefail

app=${1:?usage: export_by_key.sh QUORVEL_BINARY AUDIO_TOOL}
source "$(dirname "$0")/snippets.sh"
snippet_begin "$app" "${2:?usage: export_by_key.sh QUORVEL_BINARY AUDIO_TOOL}"

# 300 columns, about nine seconds near the start of the ring: long enough that a length off by
# 1 % is off by more than the tolerance.
snippet_wait_passed
readonly left=$(( snippet_signal_column + 20 )) right=$(( snippet_signal_column + 320 ))
snippet_wait_captured "$right"

snippet_select "$left" "$right"
xdotool key s
snippet_wait_file 10
snippet_check "$snippet_file" "$left" "$right"

# The key wrote one file and cleared the selection: pressing it again writes nothing.
xdotool key s
sleep 0.5
[ "$(snippet_recordings)" = "$(basename "$snippet_file")" ] \
    || harness_fail "the recording folder holds more than the one file: $(snippet_recordings | tr '\n' ' ')"

# The framework's ALSA thread ("JUCE ALSA"): SCHED_FIFO (policy 1, the 41st field of its stat
# line, the 39th after the name in parentheses), or an "Audio Device - Warning" message saying
# why it is not.
policies=$(for task in /proc/"$harness_pid"/task/*; do
               if [ "$(cat "$task/comm" 2>/dev/null)" = "JUCE ALSA" ]; then sed 's/.*) //' "$task/stat" | awk '{ print $39 }'; fi
           done)
[ -n "$policies" ] || harness_fail "the program has no audio thread named \"JUCE ALSA\""
if [ "$policies" != 1 ]; then
    grep -q '^Audio Device - Warning' "$harness_messages" 2>/dev/null \
        || harness_fail "the audio thread's policy is $policies, not SCHED_FIFO, and the program did not say why"
    echo "the audio thread is not real-time; the program said why: $(grep -A1 '^Audio Device - Warning' "$harness_messages" | tail -n 1)"
else
    echo "the audio thread runs SCHED_FIFO"
fi
echo "PASS in $(snippet_elapsed) s"
