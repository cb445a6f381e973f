#!/usr/bin/env bash
# Blocks of audio lost on a private, headless PipeWire (tests/e2e/pipewire.sh) at a small
# quantum while both cores are kept busy: pw-cat plays the indexed signal into the virtual
# source for SECONDS, pw-record records the null sink's monitor, and quorvel_e2e_audio
# count-dropouts counts the blocks of QUANTUM frames lost or put in on the way. Three runs one
# after another, under the same load and on the same server:
#   control  the harness alone: the source linked straight to the sink
#   alsa     through the program on PipeWire's ALSA device ("PipeWire Sound Server"), passing
#            its input through while it captures
#   jack     through the program on PipeWire's JACK, started plainly with a stored JACK setup
# The load is two busy loops, one a core, at normal priority, as a build beside the program.
#
# usage: pipewire_dropouts.sh QUORVEL_BINARY AUDIO_TOOL [SECONDS] [QUANTUM]
# Prints "figure pipewire_dropout_blocks_<QUANTUM>_<run> <blocks>" for each run, with its
# breaks and the frames missing and put in on a line of its own; a run whose program never
# links to the graph is reported as not measured.
set -euo pipefail

usage="usage: pipewire_dropouts.sh QUORVEL_BINARY AUDIO_TOOL [SECONDS] [QUANTUM]"
app=${1:?$usage}
seconds=${3:-180}
quantum=${4:-256}
unset DISPLAY                              # a private display, as in the tests
source "$(dirname "$0")/../tests/e2e/harness.sh"
source "$(dirname "$0")/../tests/e2e/pipewire.sh"
harness_begin "${2:?$usage}"
# Plain starts: no jackd answers to this name, and nothing points at PipeWire's JACK library.
if [[ "${LD_LIBRARY_PATH:-}" == *pipewire* ]]; then unset LD_LIBRARY_PATH; fi
export JACK_DEFAULT_SERVER="quorvel-bench-${harness_work##*.}" JACK_NO_AUDIO_RESERVATION=1

pipewire_start "$quantum"
pipewire_signal "$seconds"
harness_preferences "OpenGL=0"
for _ in 1 2; do
    yes > /dev/null &
    harness_also_stop $!
done

# Plays the whole signal through what is linked between the source and the sink, and prints
# the figure for RUN.
measure() {
    local run=$1 counted heard breaks missing inserted halved repeated foreign blocks
    pipewire_record
    pipewire_play
    wait "$pipewire_player_pid" || harness_fail "pw-cat failed: $(tail -n 5 "$harness_work/pw-cat.log")"
    pipewire_player_pid=
    pipewire_stop_recording
    counted=$("$harness_tool" count-dropouts "$pipewire_recording" "$quantum" 2>&1) || harness_fail "$run: $counted"
    read -r _ heard _ _ _ breaks _ missing _ inserted _ halved _ repeated _ foreign _ blocks _ <<< "$counted"
    echo "pipewire $run at $quantum frames: $heard frames, $breaks breaks, $missing frames left out;" \
         "put in: $inserted silent, $halved silent on one channel, $repeated played again, $foreign not the signal's"
    echo "figure pipewire_dropout_blocks_${quantum}_$run $blocks"
    rm -f "$pipewire_recording"
}

# measure_program RUN TYPE INPUT OUTPUT: the program started with the stored setup, its input
# passed through to the sink; it quits after the run.
measure_program() {
    local run=$1
    pipewire_audio_setup "$2" "$3" "$4" "$harness_rate" "$quantum"
    harness_start "$app"
    harness_wait_window 30
    if ! ( pipewire_wait_program_linked 30 ) > "$harness_work/link.log"; then
        echo "pipewire $run: not measured: $(grep FAIL "$harness_work/link.log" || true)"
    else
        measure "$run"
    fi
    kill -INT "$harness_pid"
    wait "$harness_pid" || true
    harness_pid=
}

pipewire_link_through
measure control
pw-link -d "$pipewire_source:capture_FL" "$pipewire_sink:playback_FL"
pw-link -d "$pipewire_source:capture_FR" "$pipewire_sink:playback_FR"
measure_program alsa ALSA "$pipewire_alsa_device" "$pipewire_alsa_device"
measure_program jack JACK "$pipewire_source_client" "$pipewire_sink_client"
