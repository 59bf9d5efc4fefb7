# The settings in use are the ones the user chose, under the whole program (sourced by
# tests/e2e/run), each round at a start of the program:
#   A  an engine this version does not offer ("hybrid", with the batch flags) and the language "xx":
#      the record shortcut dictates, and the Transcription tab shows the engine whose request the
#      service got and the language that request carried;
#   B  a data folder that refuses new files (chattr +i), so the record cannot be written back, with
#      the streaming engine and the record shortcut Alt+R stored: Alt+R dictates over the relay;
#   C  settings.json cut short: the first view names settings.json; after "Reset to defaults" the file
#      reads as a settings record and the damaged bytes are in another file beside it;
#   D  a "settings" entry that is a list: a copy of the file as it was is beside it, and the first
#      view names settings.json.
source "$root/tests/e2e/session.sh"
tq_session_open settings-file
sf=$ss
sf_dir=$sf/data/com.pell.tallowquill
sf_settings=$sf_dir/settings.json
sf_log=$sf/services.log
# An immutable folder would outlive the run and keep the next one from emptying $out.
trap 'chattr -i "$sf_dir" 2>/dev/null; tq_session_close; cleanup' EXIT

sf_screen() {
  page_value "document.querySelector('input[type=password]') ? 'sign-in' : document.body.innerText.includes('Hotkeys: Active') ? 'signed-in' : ''"
}
sf_screen_shown() { [ -n "$(sf_screen)" ]; }
sf_start() {  # ROUND: the program started and signed in (the sign-in is kept in the web profile)
  ss_start_program
  wait_for 30 sf_screen_shown
  if [ "$(sf_screen)" = sign-in ]; then tq_sign_in; fi
  check "$1: the Control Center shows, signed in, with the shortcuts active" wait_for 20 page_text_has "Hotkeys: Active"
}
sf_select_value() { page_value "document.querySelector('select[aria-label=\"$1\"]')?.value ?? 'no drop-down'"; }
sf_record() {  # KEY SECONDS: speech into the microphone between two presses of KEY
  ss_speak
  page_call "$levels_reset" >/dev/null
  xdotool key "$1"
  record_for "$2"
  xdotool key "$1"
  ss_stop_speaking
}
sf_settings_record() {  # the file parses and its "settings" entry is a record
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).settings;
    process.exit(s && typeof s === "object" && !Array.isArray(s) ? 0 : 1)' "$sf_settings" 2>/dev/null
}
sf_copy_of() {  # FILE: the path of a settings.json.unusable-* beside settings.json with FILE's bytes
  local copy
  for copy in "$sf_settings".unusable-*; do
    [ -f "$copy" ] && cmp -s "$copy" "$1" && { echo "$copy"; return 0; }
  done
  return 1
}
sf_first_view_names_settings() {  # the first view is Usage, and the line above it names settings.json
  page_answers "document.querySelector('nav button[aria-current=page]')?.textContent.trim() === 'Usage' &&
    document.querySelector('.usage-view__title') !== null &&
    /^settings\.json could not be used: /.test(document.querySelector('.settings-file-notice')?.textContent ?? '')" '"value":true'
}

# A: "hybrid" with the batch flags, and the language "xx".
cat >"$sf_settings" <<'EOF'
{"settings": {"transcriptionEngine": "hybrid", "speedModeEnabled": false, "transcriptionMode": "batch", "language": "xx"}}
EOF
sf_start "A"
ss_open_target "Settings file target"
focus_target
dictate 2
check "A: the record shortcut dictates into another program's window" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
sf_request=$(grep -E '^(POST /transcribe|GET /transcribe/stream) ' "$sf_log" | tail -1)
case "$sf_request" in
  "POST /transcribe "*) sf_engine=batch ;;
  "GET /transcribe/stream "*) sf_engine=streaming ;;
  *) sf_engine="no request" ;;
esac
sf_language=$(sed -nE 's/.* language=([^ ]+).*/\1/p' <<<"$sf_request")
[ "$sf_language" = "-" ] && sf_language=auto  # the automatic language is sent as none
open_tab Transcription
check "A: the engine drop-down shows the engine the service got a request for ($sf_engine)" \
  test "$(sf_select_value "Transcription engine")" = "$sf_engine"
check "A: the language drop-down shows the language that request carried (${sf_language:-none})" \
  test "$(sf_select_value Language)" = "$sf_language"
check "A: settings.json holds what the drop-downs show" \
  bash -c "grep -q '\"transcriptionEngine\": \"batch\"' '$sf_settings' && grep -q '\"language\": \"auto\"' '$sf_settings'"

# B: the streaming engine and Alt+R, in a data folder where no new file can be made.
ss_stop_program
node -e 'const fs = require("fs"); const f = process.argv[1]; const d = JSON.parse(fs.readFileSync(f, "utf8"));
  Object.assign(d.settings, {transcriptionEngine: "streaming", transcriptionMode: "streaming", speedModeEnabled: false, recordHotkey: "Alt+R"});
  fs.writeFileSync(f, JSON.stringify(d, null, 2));' "$sf_settings"
cp "$sf_settings" "$sf/stored-b.json"
chattr +i "$sf_dir"
sf_start "B"
check "B: the status strip shows the stored streaming engine" page_text_has "Engine: streaming"
open_tab Settings
check "B: the Settings tab says the settings could not be saved" \
  wait_for 10 page_answers "document.querySelector('.layout__content [role=alert]')?.textContent.includes('cannot save')" '"value":true'
streams_before=$(grep -c '^GET /transcribe/stream 101 ' "$sf_log")
focus_target
sf_record alt+r 2
check "B: Alt+R dictates into another program's window" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
check "B: ... over the streaming relay" test "$(grep -c '^GET /transcribe/stream 101 ' "$sf_log")" -gt "$streams_before"
check "B: settings.json is as it was" cmp -s "$sf_settings" "$sf/stored-b.json"
ss_stop_program
chattr -i "$sf_dir"

# C: settings.json cut short.
head -c 60 "$sf/stored-b.json" >"$sf/cut.json"
cp "$sf/cut.json" "$sf_settings"
sf_start "C"
check "C: the first view names settings.json" wait_for 10 sf_first_view_names_settings
import -window root "$sf/settings-file-cut.png" 2>/dev/null
check "C: nothing has replaced the file yet" cmp -s "$sf_settings" "$sf/cut.json"
open_tab Settings
page_call "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Reset to defaults').click(); 'clicked'" >/dev/null
check "C: after Reset to defaults settings.json reads as a settings record" wait_for 10 sf_settings_record
check "C: ... and the damaged bytes are in another file beside it" sf_copy_of "$sf/cut.json"
sf_copy=$(sf_copy_of "$sf/cut.json")
check "C: the line above the view gives the copy's name" wait_for 10 page_text_has "A copy of it as it was is kept as $sf_copy"
import -window root "$sf/settings-file-reset.png" 2>/dev/null

# D: a "settings" entry that is a list.
ss_stop_program
printf '%s\n' '{"settings": [{"language": "fr"}], "kept": true}' >"$sf/list.json"
cp "$sf/list.json" "$sf_settings"
sf_start "D"
check "D: a copy of the file as it was is beside it" wait_for 10 sf_copy_of "$sf/list.json"
check "D: the first view names settings.json" wait_for 10 sf_first_view_names_settings
check "D: settings.json now holds a settings record" sf_settings_record

tq_check_no_secrets
tq_session_close
chattr -i "$sf_dir" 2>/dev/null
trap cleanup EXIT
