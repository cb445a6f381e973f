#!/usr/bin/env bash
# End-to-end test of the real standalone program on PipeWire (a private, headless one whose
# graph runs at 48 kHz and a fixed quantum: tests/e2e/pipewire.sh), started plainly (no pw-jack,
# no LD_LIBRARY_PATH) with the wrapper's settings naming, by CASE:
#   jack          JACK, PipeWire's virtual source and null sink as input and output "devices",
#                 the rate stored; no jackd answers, so the program must find PipeWire's JACK
#                 library itself
#   alsa          PipeWire's ALSA device "PipeWire Sound Server", no rate or buffer size stored
#   alsa_default  the default ALSA device that pipewire-alsa installs, the same way
# In each case:
#   - the program's nodes in the graph are named "Quorvel", and take the source's two channels
#     and give the sink two;
#   - a selection from the ring's start, written with 's', is one 48 kHz WAV file holding the
#     silence the ring caught before the signal played and then the played signal, bit for bit,
#     as long as the selection;
#   - the output is the input passed through unchanged, from the same first frame as the ring's
#     (recorded from the null sink's monitor);
#   - the blocks a stalled graph loses on a busy machine are told, not failed on, when few
#     (check_signal says why);
#   - at quit the program reports the device's type, the graph's rate (48000) and its quantum as
#     the buffer size.
#
# usage: pipewire_export.sh QUORVEL_BINARY AUDIO_TOOL jack|alsa|alsa_default
set -euo pipefail

usage="usage: pipewire_export.sh QUORVEL_BINARY AUDIO_TOOL jack|alsa|alsa_default"
app=${1:?$usage}
tool=${2:?$usage}
case=${3:?$usage}
source "$(dirname "$0")/snippets.sh"
source "$(dirname "$0")/pipewire.sh"

# 1024-frame cycles (21 ms): of 256, 512 and 1024, the quantum at which the harness alone (pw-cat
# into the source, linked straight to the sink, pw-record) loses the fewest blocks with both
# cores busy, and not the framework's default ALSA buffer size (512), which the program must
# not keep. QUORVEL_PIPEWIRE_QUANTUM chooses another size.
readonly quantum=${QUORVEL_PIPEWIRE_QUANTUM:-1024}

case "$case" in
    jack)         type=JACK input=$pipewire_source_client output=$pipewire_sink_client ;;
    alsa)         type=ALSA input=$pipewire_alsa_device output=$pipewire_alsa_device ;;
    alsa_default) type=ALSA input=$pipewire_alsa_default output=$pipewire_alsa_default ;;
    *)            echo "$usage" >&2; exit 2 ;;
esac

# A display of its own: the test selects with the pointer and types.
unset DISPLAY
harness_begin "$tool"
# A plain start: nothing points the program at PipeWire's JACK library, and the server name
# is the test's own, so that no jackd answers (a JACK server of another test or user would).
if [[ "${LD_LIBRARY_PATH:-}" == *pipewire* ]]; then unset LD_LIBRARY_PATH; fi
export JACK_DEFAULT_SERVER="quorvel-e2e-${harness_work##*.}" JACK_NO_AUDIO_RESERVATION=1

pipewire_start "$quantum"
echo "$(snippet_elapsed) s: PipeWire runs at $harness_rate Hz, $quantum frames a cycle"
if [ "$type" = JACK ]; then
    pipewire_audio_setup JACK "$input" "$output" "$harness_rate" "$quantum"
else
    pipewire_audio_setup ALSA "$input" "$output"
fi
# "Trim Silence" off: the file keeps the silence the ring caught before the signal.
harness_preferences "Standalone Display Width=$snippet_editor_width" "Standalone Display Height=$snippet_editor_height" \
                    "Record Duration=$snippet_ring_seconds" "Trim Silence=0"
# More signal than the run plays; the recorder takes the sink's monitor from before the program
# starts, and holds silence until the program plays.
pipewire_signal 120
pipewire_record
harness_output=$pipewire_recording

harness_start "$app"
harness_wait_window 20
echo "$(snippet_elapsed) s: display $DISPLAY, window $harness_window shown"
# The window frames the editor with a title bar above and an equal border on the other three
# sides (no window manager runs on this display), as snippet_begin finds it.
eval "$(xdotool getwindowgeometry --shell "$harness_window")"
border=$(( (WIDTH - snippet_editor_width) / 2 ))
snippet_editor_x=$(( X + border ))
snippet_editor_y=$(( Y + HEIGHT - border - snippet_editor_height ))

pipewire_wait_program_linked 30
# A stored device that did not open is told (and another one used): nothing here would be the
# stored device's doing. Other messages (a warning that the audio thread could not run
# real-time) are told here and dismissed: their boxes would keep the pointer from the waveform.
! grep -qx 'Audio Device - Error' "$harness_messages" 2>/dev/null || harness_fail "the program did not open the stored $type device"
if [ -s "$harness_messages" ]; then
    echo "$(snippet_elapsed) s: the program says: $(tr -s '\n' ' ' < "$harness_messages")"
    while read -r title; do
        harness_wait_message "$title" 10
        harness_dismiss_message
    done < <(awk 'NR == 1 || previous == "" { print } { previous = $0 }' "$harness_messages" | grep .)
fi
nodes=$(pipewire_program_nodes)
echo "$(snippet_elapsed) s: the program's nodes ($(echo $nodes)) take the source's channels and give the sink's"

# Checks that do not stop the others: each fault found is told at the end.
faults=()
fault() { faults+=("$*"); echo "    fault: $*"; }

[ -z "$(grep -vx Quorvel <<< "$nodes")" ] || fault "PipeWire shows the program's nodes as $(echo $nodes), not \"Quorvel\""

# The signal starts now (after pw-cat's second of silence), so the ring holds silence from its
# start to the signal's first frame.
recorded_before=$(stat -c %s "$pipewire_recording")
pipewire_play
echo "$(snippet_elapsed) s: pw-cat plays the indexed signal into $pipewire_source"
deadline=$(( $(date +%s) + 30 ))
until passed=$("$harness_tool" first-passed "$pipewire_recording" 2>&1); do
    [ $? -eq 3 ] || break
    harness_alive || harness_fail "the program exited early"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the program passed nothing to the sink in 30 s"
    sleep 0.1
done
echo "$(snippet_elapsed) s: the program plays: $passed"

# Reads quorvel_e2e_audio count-dropouts' line into the variables named after its fields.
frames= first_index= breaks= missing= inserted= halved= repeated= foreign= blocks= lead= total=
count_dropouts() {
    local counted
    counted=$("$harness_tool" count-dropouts "$1" "$quantum" 2>&1) || return 1
    read -r _ frames _ first_index _ breaks _ missing _ inserted _ halved _ repeated _ foreign _ blocks _ lead _ total <<< "$counted"
}

# Every frame must be one of the played signal's, bit for bit: a frame changed (by a
# resampler, a gain, a narrower format) is a fault. Blocks left out, of silence put in (on both
# channels or on one: PipeWire links each channel apart) or played again are dropouts, not
# faults: on a busy two-core machine a real-time thread here now and then waits 20 ms and more
# for a core, and the graph loses a block in pw-cat, pw-record or the program alike, the
# harness alone too (up to about 15 a minute at 1024 frames with both cores busy;
# scripts/bench counts them at 256). They are told, and a fault only past one block in ten,
# where the audio would be broken for anyone.
check_signal() {
    local what=$1
    if [ "$foreign" -gt 0 ]; then
        fault "$what holds $foreign frames that are not the played signal's, bit for bit"
        return
    fi
    [ "$breaks" -eq 0 ] || echo "    $what: $breaks breaks, $missing frames left out; put in: $inserted silent, $halved silent on one channel, $repeated played again ($blocks blocks of $quantum)"
    [ "$blocks" -le $(( frames / quantum / 10 )) ] || fault "$what lost $blocks blocks of $quantum in $frames frames"
}

# 300 columns from the ring's start: about nine seconds.
readonly left=$snippet_margin right=$(( snippet_margin + 300 ))
readonly expected=$(( (right - left) * snippet_capacity / snippet_area_width ))
readonly tolerance=$(( 2 * snippet_capacity / snippet_area_width ))
# The program captures as the recorder records, in the same graph: once the recorder holds the
# second of silence, the selection's length and half a second more since pw-cat started, the
# ring (which started before pw-cat) holds signal past the selection's end, whatever the
# program makes of it.
deadline=$(( $(date +%s) + 60 ))
until [ "$(stat -c %s "$pipewire_recording")" -ge $(( recorded_before + (harness_rate * 3 / 2 + expected) * 8 )) ]; do
    harness_alive || harness_fail "the program exited early"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "pw-record did not record the selection's length within 60 s"
    sleep 0.1
done
snippet_select "$left" "$right"
xdotool key s
snippet_wait_file 10
snippet_check_name "${snippet_file##*/}"
if count_dropouts "$snippet_file"; then
    echo "$(snippet_elapsed) s: the file holds $lead silent frames, then $frames of the signal from input frame $first_index on: $total frames; the selection is $expected"
    check_signal "the file"
    [ "$lead" -gt 0 ] || fault "the file holds no silence before the signal: it does not start at the ring's start"
    [ $(( total - expected )) -le "$tolerance" ] && [ $(( expected - total )) -le "$tolerance" ] \
        || fault "the file holds $total frames; the selection is $expected frames long"
    snippet_first_index=$first_index snippet_signal_frames=$frames
else
    fault "the file is not a 48 kHz, two-channel, 32-bit float WAV file holding the signal: $("$harness_tool" count-dropouts "$snippet_file" "$quantum" 2>&1 | head -n 1)"
    snippet_first_index= snippet_signal_frames=0
fi

# What the program played from its first frame of signal on is the input passed through, from
# the frame its ring caught first (the recorder may miss a first block, as any block).
pipewire_stop_recording
count_dropouts "$pipewire_recording" || harness_fail "the sink's monitor holds no signal"
echo "$(snippet_elapsed) s: the sink's monitor holds $frames frames from input frame $first_index on"
check_signal "the output"
[ "$frames" -ge "$snippet_signal_frames" ] || fault "the sink heard only $frames frames of signal; the file holds $snippet_signal_frames"
if [ -n "$snippet_first_index" ]; then
    [ "$first_index" -ge "$snippet_first_index" ] && [ "$first_index" -le $(( snippet_first_index + 4 * quantum )) ] \
        || fault "the output's signal starts at input frame $first_index, the ring's at $snippet_first_index"
fi

# At quit the program reports its device: "<type> <name>", "xruns N", "rate R", "buffer B".
kill -INT "$harness_pid"
wait "$harness_pid" || harness_fail "the program did not quit cleanly"
harness_pid=
report=$(cat "$QUORVEL_XRUN_REPORT" 2>/dev/null || true)
echo "$(snippet_elapsed) s: the program quit; it reports: $(echo $report)"
[[ "$(head -n 1 <<< "$report")" == "$type "* ]] || fault "the program reports another device than $type: $(head -n 1 <<< "$report")"
grep -qx "rate $harness_rate" <<< "$report" || fault "the program does not report the graph's rate, $harness_rate: $(grep '^rate' <<< "$report" || echo no rate)"
grep -qx "buffer $quantum" <<< "$report" || fault "the program does not report the graph's quantum, $quantum, as its buffer: $(grep '^buffer' <<< "$report" || echo no buffer size)"
harness_no_assertions "$harness_work/app.log"

[ ${#faults[@]} -eq 0 ] || harness_fail "$(printf '%s; ' "${faults[@]}")"
echo "PASS in $(snippet_elapsed) s"
