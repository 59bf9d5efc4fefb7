# Sourced by the scenarios that need a program of their own (tests/e2e/run has sourced its helpers
# before): the loopback vendor and sign-in services, a private PulseAudio daemon with a fake
# microphone, and the program started with a home folder whose NSS database trusts the services.
#
#   tq_session_open NAME    makes $out/NAME (as $ss), starts the services and the sound server;
#                           then ss_start_program starts the program (files may be put in $ss first)
#   tq_sign_in [PASSWORD]   types the test account into the sign-in screen and presses Return
#   tq_session_close        stops the program, the services and the sound server
# Helpers: ss_start_program, page_value EXPRESSION, page_text_has TEXT, open_tab LABEL, pick LABEL
# VALUE, stored KEY JSON, ss_speak / ss_stop_speaking (speech looped into the microphone), type_into SELECTOR TEXT, and
# tq_check_no_secrets (tests/e2e/secrets.sh), which every signed-in scenario runs before it closes.
# The window that receives the words: ss_open_target TITLE, then target_text, target_is TEXT,
# focus_target; choose_engine ENGINE and dictate SECONDS make dictations into it.

source "$root/tests/e2e/services.sh"
source "$root/tests/e2e/secrets.sh"
# What the local engine says with the generated full-size test model, whose decoder always says one
# sentence (the scenarios copy build/test-models/ggml-base.en.synthetic.bin into the models folder).
ss_local_sentence="Every recording made with this model ends the same way, whatever was said: the synthetic weights repeat one fixed sentence of about thirty tokens, as long as ten seconds of real speech."
ss_pids=()
ss_player=""

ss_start_program() {
  env "HOME=$ss/home" "XDG_CONFIG_HOME=$ss/home/.config" "XDG_DATA_HOME=$ss/data" "$bin" >>"$ss/program.stderr" 2>&1 &
  app_pid=$!
  wait_for 30 page_answers 'typeof window.__TALLOWQUILL__' '"value":"object"'
}
ss_stop_program() {
  [ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; }
  app_pid=""
}

ss_speak() {
  setsid bash -c "while paplay --latency-msec=20 --device=micsink '$ss/speech48.wav'; do :; done" >/dev/null 2>&1 &
  ss_player=$!
}
ss_stop_speaking() {
  [ -n "$ss_player" ] && kill -- -"$ss_player" 2>/dev/null
  ss_player=""
}

tq_session_close() {
  ss_stop_program
  ss_stop_speaking
  [ "${#ss_pids[@]}" -gt 0 ] && kill "${ss_pids[@]}" 2>/dev/null
  ss_pids=()
  tq_stop_services
}

tq_session_open() {
  ss=$out/$1
  mkdir -p "$ss/home/.config" "$ss/data/com.pell.tallowquill/models"
  trap 'tq_session_close; cleanup' EXIT

  # A private PulseAudio daemon whose default source is a fake microphone fed through "micsink".
  mkdir -m 700 -p "$ss/pulse"
  export PULSE_SERVER=unix:$ss/pulse/native
  PULSE_RUNTIME_PATH=$ss/pulse pulseaudio --daemonize=no -n --exit-idle-time=-1 --system=false --disallow-exit \
    -L "module-native-protocol-unix socket=$ss/pulse/native" \
    -L "module-null-sink sink_name=micsink rate=48000 channels=2 format=s16le" \
    -L "module-remap-source master=micsink.monitor source_name=fakemic source_properties=device.description=FakeMic" \
    >"$ss/pulse.log" 2>&1 &
  ss_pids+=($!)
  wait_for 10 pactl info >/dev/null 2>&1
  pactl set-default-source fakemic
  # About two seconds of words, played in a loop while a dictation records.
  espeak-ng -v en-us -s 140 -w "$ss/spoken.wav" "please write down what I say into the other window" &&
    sox "$ss/spoken.wav" -r 48000 -c 2 -b 16 "$ss/speech48.wav"

  tq_start_services "$ss"
}

js_text() {  # TEXT as a JavaScript string literal
  printf '%s' "$1" | node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(0, "utf8")))'
}
page_value() {  # EXPRESSION: its value as text, or "error: " and the page's error
  page_call "$1" | node -e 'const r = JSON.parse(require("fs").readFileSync(0, "utf8")); process.stdout.write(String(r.ok ? r.value : "error: " + r.error))'
}
page_text_has() {
  page_answers "document.body.innerText.includes($(js_text "$1"))" '"value":true'
}
dictation_state_is() {  # STATE: the session bar shows that dictation state
  page_answers "document.querySelector('.session-bar__status--$1') !== null" '"value":true'
}
shows_error() {  # TEXT: the session bar shows exactly this failure
  page_answers "document.querySelector('.session-bar__status--error')?.textContent === $(js_text "$1")" '"value":true'
}
start_attempt() {  # SECONDS: one press of the record shortcut, as a user tries again: true once a
  # recording runs; false once a start that failed within SECONDS is over
  xdotool key ctrl+space
  wait_for "$1" started_or_failed
  dictation_state_is recording && return 0
  wait_for 10 dictation_state_is idle
  return 1
}
started_or_failed() { dictation_state_is recording || dictation_state_is error; }
type_into() {  # SELECTOR TEXT: the field gets the focus with its text selected, then the keys
  page_call "document.querySelector('$1').focus(); document.querySelector('$1').select(); 'focused'" >/dev/null
  xdotool type --delay 10 "$2"
}
tq_sign_in() {  # [PASSWORD]: as a user does, typed into the fields of the window, then Return
  wait_for 20 page_answers "document.querySelector('input[type=email]') !== null" '"value":true'
  xdotool windowactivate --sync "$(main_window)" 2>/dev/null
  type_into 'input[type=email]' "$TQ_TEST_EMAIL"
  type_into 'input[type=password]' "${1:-$TQ_TEST_PASSWORD}"
  xdotool key Return
}
open_tab() {  # LABEL: a click on the sidebar's item
  page_call "[...document.querySelectorAll('nav button')].find(b => b.textContent.trim() === '$1').click(); 'opened'" >/dev/null
}
pick() {  # LABEL VALUE: chosen in the drop-down of that name, as a user's choice reaches React
  page_call "(() => { const s = document.querySelector('select[aria-label=\"$1\"]'); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '$2'); s.dispatchEvent(new Event('change', {bubbles: true})); return 'picked'; })()" >/dev/null
}
stored() {  # KEY JSON: the settings file holds that value
  grep -q "\"$1\": *$2" "$ss/data/com.pell.tallowquill/settings.json" 2>/dev/null
}

# A window of another program with a line edit (text_target_window writes its window id, then its
# text, into $ss/target whenever the text changes); sets $target_id.
ss_open_target() {  # TITLE
  "$root/build/tests/platform/linux/text_target_window" "$1" "$ss/target" >/dev/null 2>&1 &
  ss_pids+=($!)
  wait_for 10 test -s "$ss/target"
  target_id=$(head -1 "$ss/target")
}
target_text() { tail -n +2 "$ss/target"; }
target_is() { [ "$(target_text)" = "$1" ]; }
focus_target() {  # the target window gets the focus and its line is emptied
  xdotool windowactivate --sync "$target_id" 2>/dev/null
  xdotool key --clearmodifiers ctrl+a BackSpace
  wait_for 5 test -z "$(target_text)"
}
choose_engine() {  # ENGINE: the engine chosen in the page, then stored
  open_tab Transcription
  pick "Transcription engine" "$1"
  wait_for 10 stored transcriptionEngine "\"$1\""
}
# The fake microphone (a null sink's monitor) delivers its first audio a second or more after a
# recording stream connects, later on a busy machine: a dictation counts its seconds from the first
# level the page hears, or a short one would record nothing.
levels_reset='(() => {
  const w = window;
  if (!w.__ssLevels) {
    w.__ssLevels = { n: 0 };
    return w.__TALLOWQUILL__.listen("audio-level", () => { w.__ssLevels.n += 1; }).then(() => "listening");
  }
  w.__ssLevels.n = 0;
  return "reset";
})()'
audio_flows() { page_answers "window.__ssLevels ? window.__ssLevels.n : 0" '"value":[1-9]'; }
record_for() {  # SECONDS: after a press, that long once the recording runs and its audio flows
  # (an error shown may be the last dictation's, so only a recording ends the first wait; a start
  # that fails costs its 20 s)
  wait_for 20 dictation_state_is recording && wait_for 20 audio_flows
  sleep "$1"
}
dictate() {  # SECONDS: speak for that long (of recorded audio) between two presses of the record shortcut
  ss_speak
  page_call "$levels_reset" >/dev/null
  xdotool key ctrl+space
  record_for "$1"
  xdotool key ctrl+space
  ss_stop_speaking
}
