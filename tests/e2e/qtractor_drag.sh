#!/usr/bin/env bash
# End-to-end test of the plug-in's editor in a real host: Quorvel.clap on an audio track of
# Qtractor, a Qt DAW whose track view asks the drag's source for the data in its drag handlers
# while it blocks its GUI thread, the very thread our editor runs on. A selection dragged from
# the editor onto Qtractor's track view must become a clip there: Qtractor's saved session then
# names the file the drag wrote, which stays in the recording folder.
#
# Qtractor runs on a private JACK server (dummy driver), on a display of its own, with a
# stand-in ALSA sequencer preloaded (FakeAlsaSequencer.c): without a sequencer it starts no
# engine, and machines like CI's have none.
#
# usage: qtractor_drag.sh CLAP_PLUGIN AUDIO_TOOL FAKE_ALSA_SEQUENCER
set -euo pipefail

plugin=$(realpath -e "${1:?usage: qtractor_drag.sh CLAP_PLUGIN AUDIO_TOOL FAKE_ALSA_SEQUENCER}")
tool=${2:?usage: qtractor_drag.sh CLAP_PLUGIN AUDIO_TOOL FAKE_ALSA_SEQUENCER}
fake_sequencer=$(realpath -e "${3:?usage: qtractor_drag.sh CLAP_PLUGIN AUDIO_TOOL FAKE_ALSA_SEQUENCER}")

source "$(dirname "$0")/snippets.sh"    # the harness, and waiting for the snippet file
unset DISPLAY                           # a display of its own: the pointer is the test's
harness_begin "$tool"
for t in qtractor jackd jack_wait; do
    command -v "$t" >/dev/null || harness_fail "$t is not installed (scripts/install-deps installs qtractor and jackd2)"
done
[ -f "$plugin" ] || harness_fail "no CLAP plug-in at $plugin"
harness_preferences

export JACK_DEFAULT_SERVER="quorvel-e2e-${harness_work##*.}" JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r "$harness_rate" -p 1024 -C 2 -P 2 > "$harness_work/jackd.log" 2>&1 &
harness_also_stop $!
jack_wait -w -t 10 >/dev/null 2>&1 || harness_fail "the JACK server did not start: $(cat "$harness_work/jackd.log")"

# A session of one audio track with the plug-in on it; its editor opens where editor-pos says.
session_dir="$harness_work/session" session="$harness_work/session/drag.qtr"
mkdir -p "$session_dir" "$harness_work/runtime"
chmod 700 "$harness_work/runtime"
cat > "$session" <<QTR
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="drag">
 <properties>
  <directory>$session_dir</directory>
  <sample-rate>$harness_rate</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <files><audio-list/><midi-list/></files>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <channels>2</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="Track 1" type="audio">
   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>
   <view><height>96</height></view>
   <clips/>
   <plugins>
    <plugin type="CLAP">
     <filename>$plugin</filename>
     <index>0</index>
     <label>Quorvel</label>
     <activated>1</activated>
     <editor-pos>12,400</editor-pos>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
QTR

started=$(date +%s%N)
elapsed() {
    local ns=$(( $(date +%s%N) - started ))
    printf '%d.%02d' $(( ns / 1000000000 )) $(( ns % 1000000000 / 10000000 ))
}

(cd "$session_dir" && XDG_RUNTIME_DIR="$harness_work/runtime" LD_PRELOAD="$fake_sequencer" exec qtractor "$session") \
    > "$harness_work/app.log" 2>&1 &
harness_pid=$!

# Waits for a visible window whose name matches; sets X Y WIDTH HEIGHT and $window.
wait_window() {
    local pattern=$1 seconds=$2 deadline
    deadline=$(( $(date +%s) + seconds ))
    until window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1) && [ -n "$window" ]; do
        harness_alive || harness_fail "Qtractor exited early"
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
    eval "$(xdotool getwindowgeometry --shell "$window")"
}

wait_window '/drag\.qtr' 30 || harness_fail "Qtractor showed no window for the session within 30 s"
main_x=$X main_y=$Y main_window=$window
echo "$(elapsed) s: Qtractor shows the session at $main_x,$main_y"

# A double click on the plug-in in the track's header opens its editor. The session may still
# be loading, so the click is repeated until the editor shows.
deadline=$(( $(date +%s) + 30 ))
until wait_window '^Quorvel - Track 1' 2; do
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "the plug-in's editor did not open within 30 s"
    xdotool mousemove $(( main_x + 180 )) $(( main_y + 179 )) click --repeat 2 --delay 80 1
done
editor_x=$X editor_y=$Y editor_row=$(( Y + HEIGHT / 2 ))
echo "$(elapsed) s: the editor shows at $editor_x,$editor_y (${WIDTH}x$HEIGHT)"

# Select, then press on the selection and move up past 30 px: the editor writes the file. The
# view reads the pointer on its tick while selecting: the pointer rests at the end until the
# screen shows the selection reaching it (two columns short, above the pointer's row).
probe_x=$(( editor_x + 598 )) probe_y=$(( editor_row - 20 ))
unselected=$(harness_pixel "$probe_x" "$probe_y")
xdotool mousemove $(( editor_x + 300 )) "$editor_row" mousedown 1
for x in 360 420 480 540 600; do xdotool mousemove $(( editor_x + x )) "$editor_row" sleep 0.05; done
harness_wait_pixel_change "$probe_x" "$probe_y" "$unselected" "the selection did not reach the pointer on the screen"
xdotool mouseup 1
xdotool mousemove $(( editor_x + 450 )) "$editor_row" mousedown 1
for step in $(seq 8); do xdotool mousemove $(( editor_x + 450 )) $(( editor_row - 5 * step )) sleep 0.04; done
snippet_wait_file 10

# Onto the track view, to the right of the track's header, and rest there a moment: Qtractor
# asks for the data and shows the clip to be.
from_x=$(( editor_x + 450 )) from_y=$(( editor_row - 40 ))
lane_x=$(( main_x + 500 )) lane_y=$(( main_y + 170 ))
for step in $(seq 12); do
    xdotool mousemove $(( from_x + (lane_x - from_x) * step / 12 )) $(( from_y + (lane_y - from_y) * step / 12 )) sleep 0.05
done
for wiggle in 1 0 1 0 1 0 1 0; do xdotool mousemove $(( lane_x + 4 * wiggle )) "$lane_y" sleep 0.15; done
xdotool mouseup 1
echo "$(elapsed) s: released over Qtractor's track view"

# Saving the session (ctrl+s on its main window, again each second until it is there) writes the
# new clip into it.
name=$(basename "$snippet_file")
deadline=$(( $(date +%s) + 20 ))
until grep -qF "<filename>$snippet_file</filename>" "$session" 2>/dev/null \
      || grep -qF "<filename>../recordings/$name</filename>" "$session" 2>/dev/null; do
    harness_alive || harness_fail "Qtractor exited after the drop"
    [ "$(date +%s)" -lt "$deadline" ] || harness_fail "Qtractor's saved session has no clip of $name: $(grep -c '<clip ' "$session") clips"
    xdotool windowfocus --sync "$main_window" key --clearmodifiers ctrl+s
    sleep 1
done
echo "$(elapsed) s: Qtractor's session holds a clip of $name"

[ "$(snippet_recordings)" = "$name" ] \
    || harness_fail "the recording folder holds other than the one file: $(snippet_recordings | tr '\n' ' ')"
# Our X connections raise no error in the host, and the plug-in asserted nothing.
if grep -E 'XCB error|X Error|JUCE Assertion failure' "$harness_work/app.log" >/dev/null; then
    harness_fail "Qtractor reported X errors or assertions"
fi
echo "PASS in $(elapsed) s"
