#!/usr/bin/env bash
# How long the standalone program takes to start: from starting it on a virtual X display until
# its window is mapped, with ALSA's file and null plug-ins as its sound card and a recording
# folder stored (so no first-run message). Five starts; the median is the figure.
#
# usage: startup.sh QUORVEL_BINARY AUDIO_TOOL [RUNS] [jack_running | pipewire]
# Prints "figure startup_ms <median>" with the fastest and slowest start. With "jack_running"
# a private JACK server (the dummy driver) runs meanwhile, as on a desktop where PipeWire
# serves JACK clients, and the figures are startup_ms_jack_running...; without it no JACK
# server is reachable. With "pipewire" a private PipeWire with its session manager runs
# (tests/e2e/pipewire.sh) and the program starts on PipeWire's default ALSA device, as on a
# desktop with pipewire-alsa: startup_ms_pipewire...
set -euo pipefail

usage="usage: startup.sh QUORVEL_BINARY AUDIO_TOOL [RUNS] [jack_running | pipewire]"
app=${1:?$usage}
runs=${3:-5}
mode=${4:-}
[ -z "$mode" ] || [ "$mode" = jack_running ] || [ "$mode" = pipewire ] || { echo "$usage" >&2; exit 2; }
unset DISPLAY                              # a private display, the same for every run
source "$(dirname "$0")/../tests/e2e/harness.sh"
source "$(dirname "$0")/../tests/e2e/pipewire.sh"
harness_begin "${2:?$usage}"

if [ "$mode" = pipewire ]; then
    pipewire_start 1024
    pipewire_audio_setup ALSA "$pipewire_alsa_default" "$pipewire_alsa_default" "$harness_rate" 1024
else
    # No PipeWire, the user's included: only the test's card is there.
    pipewire_runtime
    "$harness_tool" write-demo "$harness_work/demo.raw" 60
    harness_sound_card "$harness_work/demo.raw"
fi
harness_preferences "OpenGL=0"

# A server name of this run's own: with jack_running its server, else one that is not there.
export JACK_DEFAULT_SERVER="quorvel-startup-${harness_work##*.}" JACK_NO_AUDIO_RESERVATION=1
figure=startup_ms
[ "$mode" != pipewire ] || figure=startup_ms_pipewire
if [ "$mode" = jack_running ]; then
    figure=startup_ms_jack_running
    command -v jackd >/dev/null || harness_fail "jackd is not installed (scripts/install-deps installs jackd2)"
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r "$harness_rate" -p 512 -C 2 -P 2 > "$harness_work/jackd.log" 2>&1 &
    harness_also_stop $!
    jack_wait -w -t 10 >/dev/null 2>&1 || harness_fail "the JACK server did not start: $(cat "$harness_work/jackd.log")"
fi

# Whether the sound card of the killed program PID is still taken.
card_busy() {
    if [ "$mode" = pipewire ]; then
        [ -n "$(pipewire_query nodes "$1")" ]
    else
        pgrep -f -- "sink $harness_output" >/dev/null
    fi
}

times=()
for _ in $(seq "$runs"); do
    started=$(date +%s%N)
    harness_start "$app"
    until xdotool search --onlyvisible --name '^Quorvel$' >/dev/null 2>&1; do
        harness_alive || harness_fail "the program exited early"
        [ $(( $(date +%s%N) - started )) -lt 30000000000 ] || harness_fail "no window after 30 s"
        sleep 0.005
    done
    times+=("$(( ($(date +%s%N) - started) / 1000000 ))")
    kill -KILL "$harness_pid"
    wait "$harness_pid" 2>/dev/null || true
    killed=$harness_pid harness_pid=
    # The next start finds the sound card free: the output sink the killed program's card ran
    # (harness_sound_card) has seen its pipe close and gone; on PipeWire, the server has
    # removed the killed program's nodes.
    deadline=$(( $(date +%s) + 10 ))
    while card_busy "$killed"; do
        [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the killed program's sound card stayed busy for 10 s"
        sleep 0.01
    done
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "figure ${figure}_fastest ${sorted[0]}"
echo "figure ${figure}_slowest ${sorted[-1]}"
echo "figure $figure ${sorted[$(( ${#sorted[@]} / 2 ))]}"
