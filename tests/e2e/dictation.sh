# Whole dictations as a user makes them (sourced by tests/e2e/run): the program signs in against the
# loopback sign-in service through its page, the record shortcut is pressed with xdotool while
# espeak-ng speaks into the PulseAudio fake microphone, and the words arrive in a window of another
# program, with each of the three engines. Then cancel, replay, a restart that keeps the settings
# and the session, and a killed program that leaves its settings file whole.
# With TQ_E2E_MEASURE=1 it also prints key release to text for ten 5 s dictations per engine.

source "$root/tests/e2e/session.sh"
tq_session_open dictation
dz=$ss
dz_data=$ss/data
dz_service_log=$ss/services.log

# The local engine's model: the generated full-size file, whose decoder always says one sentence.
cp "$root/build/test-models/ggml-base.en.synthetic.bin" "$dz_data/com.pell.tallowquill/models/ggml-base.en.bin"
dz_local_sentence=$ss_local_sentence
ss_start_program

# Sign in as a user does: type into the fields of the window, press Return.
check "a build with the sign-in settings shows the sign-in screen" wait_for 20 page_answers \
  "document.querySelector('input[type=email]') !== null && document.querySelector('input[type=password]') !== null" '"value":true'
import -window root "$out/sign-in.png" 2>/dev/null
# Signed out, the shortcuts are not registered: the record shortcut starts no recording.
dz_popup_seen() {  # the program's recording indicator (a viewable 300 x 86 window) is up
  local w
  for w in $(xdotool search --classname '^tallowquill$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((WIDTH == 300 && HEIGHT == 86)) && return 0
  done
  return 1
}
ss_speak
sleep 0.3
xdotool key ctrl+space
dz_no_popup_within() { ! wait_for "$1" dz_popup_seen; }
check "signed out, the record shortcut shows no recording indicator" dz_no_popup_within 3
xdotool key ctrl+space
ss_stop_speaking
check "... reaches no service" bash -c "! grep -qE '^(GET|POST) /transcribe' '$dz_service_log'"
check "... and the sign-in screen stays" page_answers "document.querySelector('input[type=email]') !== null" '"value":true'
tq_sign_in "wrong-$TQ_TEST_PASSWORD"
check "a wrong password shows the service's message" wait_for 15 page_text_has "Invalid login credentials"
check "... and the fields keep what was typed" page_answers "document.querySelector('input[type=email]').value" "\"value\":\"$TQ_TEST_EMAIL\""
import -window root "$out/sign-in-refused.png" 2>/dev/null
tq_sign_in
check "the right password opens the Control Center" wait_for 15 page_text_has "Press Ctrl+Space to speak"
import -window root "$out/signed-in.png" 2>/dev/null

# The window that receives the words: another program with a line edit.
ss_open_target "Dictation target"

pick_engine() { pick "Transcription engine" "$1"; }
engine_select="document.querySelector('select[aria-label=\"Transcription engine\"]')"

for engine in batch streaming; do
  choose_engine "$engine"
  focus_target
  dictate 3
  check "$engine: the words arrive in the other program's window" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
done
check "the batch upload carried speech" grep -qE '^POST /transcribe 200 .*words=[1-9]' "$dz_service_log"
check "the relay received speech" grep -qE '^GET /transcribe/stream 101 .*words=[1-9]' "$dz_service_log"

# Each insert mode puts the words into the other program's window.
open_tab "Paste Prefs"
for mode in plain_text type paste; do
  pick "Default insert mode" "$mode"
  wait_for 10 stored insertMode "\"$mode\""
  focus_target
  dictate 2
  check "insert mode $mode: the words arrive" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
done

# A terminal-like window, where Control+V is no paste: the default override for titles holding
# "Terminal" types the words even though the default mode is paste.
"$root/build/tests/platform/linux/text_target_window" --terminal "Dictation Terminal" "$dz/terminal" >/dev/null 2>&1 &
dz_terminal_pid=$!
ss_pids+=("$dz_terminal_pid")
wait_for 10 test -s "$dz/terminal"
terminal_is() { [ "$(tail -n +2 "$dz/terminal")" = "$1" ]; }
xdotool windowactivate --sync "$(head -1 "$dz/terminal")" 2>/dev/null
xdotool key --clearmodifiers ctrl+v
check "the terminal window takes Control+V as a key, not a paste" wait_for 5 terminal_is "^V"
xdotool key --clearmodifiers BackSpace BackSpace
wait_for 5 terminal_is ""
dictate 2
check "terminal: the words arrive typed through the override" wait_for 30 terminal_is "$TQ_TEST_TRANSCRIPT"
kill "$dz_terminal_pid" 2>/dev/null

# English clean-up before the paste: the service's cleaned-up text is what arrives.
open_tab Transcription
pick Language en
wait_for 10 stored language '"en"'
page_call "(() => { const b = document.querySelector('button[role=switch][aria-label=\"AI Formatting\"]'); if (b.getAttribute('aria-checked') !== 'true') b.click(); return 'on'; })()" >/dev/null
wait_for 10 stored formatterEnabled true
pick "Formatter timing" before_paste
wait_for 10 stored formatterTiming '"before_paste"'
focus_target
dictate 3
cleaned="$(tr '[:lower:]' '[:upper:]' <<<"${TQ_TEST_TRANSCRIPT:0:1}")${TQ_TEST_TRANSCRIPT:1}."
check "clean-up on: the cleaned-up English text arrives" wait_for 30 target_is "$cleaned"
check "... through the service's /format" grep -qE '^POST /format 200' "$dz_service_log"
pick Language auto  # another language turns the clean-up off again
wait_for 10 stored formatterEnabled false

choose_engine local
focus_target
dictate 2
check "local: the model's sentence arrives in the other program's window" wait_for 90 target_is "$dz_local_sentence"
import -window root "$out/dictated.png" 2>/dev/null

# Cancel: nothing is inserted and the recording ends.
choose_engine batch
focus_target
requests_before=$(grep -c '^POST /transcribe ' "$dz_service_log")
ss_speak
sleep 0.3
xdotool key ctrl+space
sleep 1.5
xdotool key Escape
ss_stop_speaking
sleep 3
check "cancel inserts nothing" target_is ""
check "... and uploads nothing" test "$(grep -c '^POST /transcribe ' "$dz_service_log")" = "$requests_before"
check "... and the page is ready for the next dictation" page_text_has "Press Ctrl+Space to speak"

# Replay: the last text again, into the window that has the focus.
xdotool key ctrl+shift+v
check "replay inserts the last text again" wait_for 15 target_is "$dz_local_sentence"

# The services gone: a batch dictation fails with the engine's text and inserts nothing; with the
# services back (a new certificate, which the restart below makes the web view trust) it works again.
tq_stop_services
focus_target
dictate 2
check "with the services gone a dictation ends in a shown failure" \
  wait_for 30 page_answers "document.querySelector('.session-bar__status--error')?.textContent ?? ''" '"value":"[^"]+'
check "... and inserts nothing" target_is ""
page_call "document.querySelector('.session-bar__status--error')?.textContent" >"$dz/offline-error.json"
tq_start_services "$ss"

# A restart keeps the settings and the session.
kill "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=""
ss_start_program
check "after a restart the session is kept (no sign-in screen)" wait_for 20 page_text_has "Press Ctrl+Space to speak"
open_tab Transcription
check "... and the chosen engine is still chosen" page_answers "$engine_select.value" '"value":"batch"'
focus_target
dictate 2
check "... and dictation works at once" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"

if [ "${TQ_E2E_MEASURE:-0}" = 1 ]; then
  # Key release to text in the window for ten 5 s dictations per engine, beside the page's timing
  # record of each (transcription_ms: the native side's stop to result; paste_ms: the paste command).
  for engine in batch streaming local; do
    choose_engine "$engine"
    expected=$TQ_TEST_TRANSCRIPT
    [ "$engine" = local ] && expected=$dz_local_sentence
    for _ in $(seq 10); do
      focus_target
      ss_speak
      sleep 0.3
      xdotool key ctrl+space
      sleep 5
      released=$(date +%s%N)
      xdotool key ctrl+space
      wait_for 60 target_is "$expected"
      arrived=$(date +%s%N)
      ss_stop_speaking
      metrics=$(page_call "$(settle '"get_last_session_metrics"')")
      echo "$engine release_to_text_ms=$(((arrived - released) / 1000000)) $(grep -oE '(transcription|paste|total_to_paste)_ms[^0-9]*[0-9]+' <<<"$metrics" | tr -d '\\":' | tr '\n' ' ')"
    done
  done | tee "$dz/measure.txt"
  for engine in batch streaming local; do
    grep "^$engine " "$dz/measure.txt" | sed -E 's/.*release_to_text_ms=([0-9]+).*/\1/' | sort -n |
      awk -v e="$engine" '{v[NR]=$1} END {print e ": median key release to text " (v[5]+v[6])/2 " ms"}'
  done
  choose_engine batch
fi

tq_check_no_secrets

# A program killed in the middle of settings writes leaves a whole settings file.
for engine in local streaming batch local streaming batch; do pick_engine "$engine"; done
kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=""
check "a killed program leaves settings.json whole" \
  node -e "JSON.parse(require('fs').readFileSync('$dz_data/com.pell.tallowquill/settings.json', 'utf8')).settings.transcriptionEngine.length > 0 || process.exit(1)"

tq_session_close
