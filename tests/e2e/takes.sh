# Shared by the take tests (keep_recording.sh, sound_activated_takes.sh, take_rescue.sh): the
# keys that start and stop a take, the files a take leaves in the recording folder, and the check
# that a take file holds a run of the input bit for bit. Source it after snippets.sh, then:
#
#   take_focus                      clicks the view, which takes the keyboard (and selects nothing)
#   take_key_r                      take_focus, then presses 'r'
#   take_position                   prints the index of the input frame the program played last
#                                   (a lower bound for the frame its capture has reached)
#   take_wait_part SECONDS          waits for the hidden part-file of a running take; $take_part
#   take_wait_file SECONDS          waits for a take file ("VA_*.wav") not seen before, finished
#                                   (closed by the program, its size settled); $take_file
#   take_files                      every file of the folder, hidden ones too, one a line
#   take_check INPUT FILE           FILE holds, after silence at most, a run of INPUT bit for
#                                   bit; $take_start $take_frames $take_silent (check-take)
#   take_stop_with_r INPUT BEGAN    stops the running take with 'r', waits for its file, named
#                                   for the moment BEGAN, and checks it holds INPUT;
#                                   $take_stop_from $take_stop_to (take_position before and after)
#
# The files are looked for in $take_folder once a test sets it, in the recording folder until then.
# Frames and positions are input frame indices: the input tells each frame's index.

take_known_files=" "
take_folder=
take_part= take_file= take_start= take_frames= take_silent= take_stop_from= take_stop_to=

# The view takes the keyboard when it is clicked; a click selects nothing. The program handles
# its events in order: a key pressed next comes after the click.
take_focus() {
    xdotool mousemove "$(snippet_screen_x 500)" "$(snippet_screen_y "$snippet_row")" click 1
}

take_key_r() {
    take_focus
    xdotool key r
}

take_position() {
    local passed
    passed=$("$harness_tool" first-passed "$harness_output") || harness_fail "the output is not the input passed through"
    echo $(( ${passed% *} + ${passed#* } - 1 ))
}

# Frames as seconds, to the millisecond.
take_seconds() {
    local frames=${1#-} sign=${1%%[0-9]*}
    printf '%s%d.%03d' "$sign" $(( frames / harness_rate )) $(( frames % harness_rate * 1000 / harness_rate ))
}

# The folder the takes are looked for in.
take_place() {
    echo "${take_folder:-$harness_work/recordings}"
}

# The part-files of running takes (hidden, ".<name>.part"), one a line.
take_parts() {
    find "$(take_place)" -mindepth 1 -maxdepth 1 -name '.*.part' -printf '%f\n' 2>/dev/null | sort
}

take_wait_part() {
    local deadline=$(( $(date +%s) + ${1:-10} )) parts
    until parts=$(take_parts) && [ -n "$parts" ]; do
        harness_alive || harness_fail "the program exited early"
        [ "$(date +%s)" -lt "$deadline" ] \
            || harness_fail "no part-file in $(take_place) after ${1:-10} s: $(take_files | tr '\n' ' ')"
        sleep 0.1
    done
    [ "$(wc -l <<< "$parts")" -eq 1 ] || harness_fail "more than one part-file: $(tr '\n' ' ' <<< "$parts")"
    take_part="$(take_place)/$parts"
    echo "$(snippet_elapsed) s: the take is written into ${take_part##*/}"
}

take_files() {
    find "$(take_place)" -mindepth 1 -printf '%f\n' 2>/dev/null | sort
}

# A file of the folder that the program holds open is still being written.
take_is_open() {
    [ -n "$(find "/proc/$harness_pid/fd" -lname "$1" 2>/dev/null)" ]
}

take_wait_file() {
    local deadline=$(( $(date +%s) + ${1:-10} )) name size last=-1 folder
    folder=$(take_place)
    take_file=
    while :; do
        harness_alive || harness_fail "the program exited early"
        name=$(find "$folder" -mindepth 1 -maxdepth 1 -name 'VA_*.wav' -printf '%f\n' | sort \
               | while read -r n; do [[ "$take_known_files" == *" $n "* ]] || echo "$n"; done | head -n 1)
        if [ -n "$name" ]; then
            size=$(stat -c %s "$folder/$name" 2>/dev/null || echo -1)
            if [ "$size" -gt 0 ] && [ "$size" -eq "$last" ] && ! take_is_open "$folder/$name"; then
                break
            fi
            last=$size
        fi
        [ "$(date +%s)" -lt "$deadline" ] \
            || harness_fail "no new finished take file in $(take_place) after ${1:-10} s: $(take_files | tr '\n' ' ')"
        sleep 0.2
    done
    take_file="$folder/$name"
    take_known_files+="$name "
    echo "$(snippet_elapsed) s: the program wrote $name ($size bytes)"
}

take_check() {
    local input=${1:?take_check INPUT FILE} file=${2:?take_check INPUT FILE} result
    result=$("$harness_tool" check-take "$input" "$file" 2>&1) \
        || harness_fail "${file##*/} does not hold a run of the input: $result"
    read -r take_start take_frames take_silent <<< "$(tail -n 1 <<< "$result")"
    echo "    $(head -n 1 <<< "$result")"
    echo "    input frames $take_start to $(( take_start + take_frames )) bit for bit ($(take_seconds "$take_frames") s)" \
         "after $take_silent silent frames"
}

take_stop_with_r() {
    local input=${1:?take_stop_with_r INPUT BEGAN} began=${2:?take_stop_with_r INPUT BEGAN}
    take_focus
    take_stop_from=$(take_position)
    xdotool key r
    take_wait_file 30
    take_stop_to=$(take_position)
    snippet_check_name "${take_file##*/}" "$began"
    take_check "$input" "$take_file"
}
