# Files and downloads going wrong under the whole program (sourced by tests/e2e/run): the model
# download cut half-way by the host, a data folder on a full disk (a small tmpfs mounted over it),
# a model file replaced by garbage, the program killed during a burst of settings saves, a setting
# changed while an upload hangs and then SIGTERM, and a paste that cannot be sent. Each fault must
# show the user a text, lose nothing, and leave the next dictation working. Mounting needs root;
# without it the full-disk checks say so and are skipped.

source "$root/tests/e2e/session.sh"
tq_session_open storage-faults
sf=$ss
sf_data=$sf/data/com.pell.tallowquill
sf_models=$sf_data/models
sf_model=$sf_models/ggml-base.en.bin
sf_settings=$sf_data/settings.json
sf_source_model=$root/build/test-models/ggml-base.en.synthetic.bin
sf_model_bytes=147964211

# The data folder on a tmpfs of its own: room for the web profile, the settings, one model and the
# partial file of a download that replaces it.
sf_mounted=""
sf_unmount() { [ -n "$sf_mounted" ] && { umount "$sf_data" 2>/dev/null || umount -l "$sf_data"; }; sf_mounted=""; }
if sf_mount_error=$(mount -t tmpfs -o size=340m,mode=700 tmpfs "$sf_data" 2>&1); then
  sf_mounted=1
else
  echo "skipped: the full-disk checks (mounting a tmpfs over the data folder was refused: ${sf_mount_error:-no reason given})"
fi
trap 'tq_session_close; sf_unmount; cleanup' EXIT
mkdir -p "$sf_models"

# The model host: the generated full-size model, with a body that is cut after the number of bytes
# the file $sf/cut holds, while that file exists.
"$root/build/tests/fakes/tq_file_host" --port "${TQ_MODEL_HOST##*:}" --append-cert "$TQ_TEST_CA_FILE" \
  --log "$sf/files.log" --cut-after-file "$sf/cut" \
  --serve "/ravelmoor/whisper.cpp/resolve/main/ggml-base.en.bin=$sf_source_model" \
  >"$sf/files.ports" 2>"$sf/files.stderr" &
ss_pids+=($!)
wait_for 10 grep -q '^listening' "$sf/files.ports" || echo "the file host did not start: $(cat "$sf/files.stderr")" >&2

ss_start_program
tq_sign_in
check "storage faults: the test account signs in" wait_for 20 page_text_has "Press Ctrl+Space to speak"

# The window that receives the words.
ss_open_target "Storage target"
# The next dictation works: the batch engine's words arrive in the target window.
sf_dictation_works() {
  focus_target
  dictate 2
  wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
}
sf_click() { page_call "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '$1')?.click(); 'clicked'" >/dev/null; }
sf_status_error() { page_value "document.querySelector('.session-bar__status--error')?.textContent ?? ''"; }
sf_status_error_has() { [[ "$(sf_status_error)" == *"$1"* ]]; }
sf_download_error() { page_value "document.querySelector('.speed-mode__error')?.textContent ?? ''"; }
sf_download_error_has() { [[ "$(sf_download_error)" == *"$1"* ]]; }
sf_settings_loadable() {  # the file parses and holds a settings record with an engine
  node -e "const s = JSON.parse(require('fs').readFileSync('$sf_settings', 'utf8')).settings; if (!s || typeof s.transcriptionEngine !== 'string') process.exit(1)" 2>/dev/null
}
sf_free_bytes() { df --output=avail -B1 "$sf_data" | tail -1 | tr -d ' '; }
sf_model_missing() { [ ! -e "$sf_model" ]; }
sf_download_completes() { wait_for 60 page_text_has "Local model: Ready" && cmp -s "$sf_source_model" "$sf_model"; }
sf_download() {  # a click on Download Now in the Transcription tab
  open_tab Transcription
  wait_for 10 page_answers "[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Download Now' && !b.disabled)" '"value":true'
  sf_click "Download Now"
}

choose_engine batch
check "storage faults: a first dictation works" sf_dictation_works

# 1. The download cut half-way: the host drops the connection after about a third of the body.
echo 50000000 >"$sf/cut"
sf_download
check "cut download: the user is shown the stream failure" wait_for 30 sf_download_error_has "Download stream error"
echo "cut download: the page shows \"$(sf_download_error)\""
import -window root "$sf/cut-download.png" 2>/dev/null
check "... the status strip does not say Ready" page_text_has "Local model: Not installed"
check "... no model file was taken from the partial body" sf_model_missing
check "... the host did cut the body" grep -q '^GET /ravelmoor/whisper.cpp/resolve/main/ggml-base.en.bin 200 147964211 cut 50000000' "$sf/files.log"
check "... the settings are untouched and load" sf_settings_loadable
rm -f "$sf/cut"
check "... and the next dictation works" sf_dictation_works

# 2. A full disk: the download that runs out of room, and a settings save that cannot be written.
if [ -n "$sf_mounted" ]; then
  # Leave 20 MB free: the model does not fit.
  fallocate -l $(($(sf_free_bytes) - 20000000)) "$sf_data/filler"
  sf_download
  check "full disk: the download fails with the system's no-space text" wait_for 30 sf_download_error_has "No space left on device"
  echo "full disk: the page shows \"$(sf_download_error)\""
  check "... no model file, no partial file left filling the disk" \
    bash -c "[ ! -e '$sf_model' ] && [ ! -e '$sf_model.part' ] && [ \"\$(df --output=avail -B1 '$sf_data' | tail -1)\" -ge 19000000 ]"
  check "... the status strip does not say Ready" page_text_has "Local model: Not installed"

  # Now every byte taken: a changed setting cannot be saved.
  open_tab "Paste Prefs"
  pick "Default insert mode" type
  wait_for 10 stored insertMode '"type"'
  cp "$sf_settings" "$sf/settings-before-full.json"
  dd if=/dev/zero of="$sf_data/filler2" bs=64k 2>/dev/null
  pick "Default insert mode" plain_text
  sf_settings_error() { page_value "document.querySelector('.settings-panel__error')?.textContent ?? ''"; }
  sf_settings_error_has() { [[ "$(sf_settings_error)" == *"$1"* ]]; }
  check "full disk: the failed settings save is shown with the no-space text" \
    wait_for 10 sf_settings_error_has "No space left on device"
  echo "full disk: the page shows \"$(sf_settings_error)\""
  import -window root "$sf/full-disk-settings.png" 2>/dev/null
  check "... settings.json is still the whole file saved before" cmp -s "$sf/settings-before-full.json" "$sf_settings"
  check "... and it loads" sf_settings_loadable
  check "... the program keeps running" kill -0 "$app_pid"

  # Space freed: the next change is saved and the error goes; the download completes.
  rm -f "$sf_data/filler" "$sf_data/filler2"
  pick "Default insert mode" paste
  check "space freed: the next settings change is saved" wait_for 10 stored insertMode '"paste"'
  check "... and the save error is gone" wait_for 5 page_answers "document.querySelector('.settings-panel__error') === null" '"value":true'
  check "... and the next dictation works" sf_dictation_works
fi

# The retry after the faults above completes with the very file the host holds.
sf_download
check "retry: the download ends on Local model: Ready" wait_for 60 page_text_has "Local model: Ready"
check "... the model file is byte-identical to the host's" cmp -s "$sf_source_model" "$sf_model"
check "... no partial file is left" test ! -e "$sf_model.part"
check "... the local engine is chosen" wait_for 10 stored transcriptionEngine '"local"'

# 3. The model file replaced by garbage while the program runs: of the same size, or cut short.
for sf_case in "random bytes of the same size|head -c $sf_model_bytes /dev/urandom >'$sf_model'" \
  "a truncated copy|truncate -s 90000000 '$sf_model'"; do
  sf_what=${sf_case%%|*}
  bash -c "${sf_case#*|}"
  focus_target
  dictate 1
  check "garbage model ($sf_what): the local dictation fails with a text" \
    wait_for 20 sf_status_error_has "Local model is not downloaded"
  echo "garbage model ($sf_what): the page shows \"$(sf_status_error)\""
  check "... nothing is inserted" target_is ""
  check "... the program keeps running" kill -0 "$app_pid"
  check "... the status strip no longer says Ready" wait_for 10 page_text_has "Local model: Not installed"
  sf_download
  check "... the model downloads again, byte-identical" sf_download_completes
done
# (dictation.sh shows a local dictation with this very file; on a busy machine one takes minutes.)
choose_engine batch
check "garbage model: the next dictation works" sf_dictation_works

# 4. The program killed during a burst of saves of a growing vocabulary; the settings the user had
# before are whole after a restart. (The History of a session lives in memory only.)
open_tab "Paste Prefs"
pick "Default insert mode" plain_text
wait_for 10 stored insertMode '"plain_text"'
open_tab Transcription
sf_vocabulary="document.querySelector('input[aria-label=\"Custom vocabulary\"]')"
sf_set_vocabulary_js="(terms) => { const input = $sf_vocabulary; input.focus(); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, terms); input.dispatchEvent(new Event('input', {bubbles: true})); }"
page_call "($sf_set_vocabulary_js)('Tallowquill, Ravelmoor'); 'set'" >/dev/null
sf_vocabulary_terms() { node -e "const s = JSON.parse(require('fs').readFileSync('$sf_settings', 'utf8')).settings; console.log(s.customVocabulary.length)" 2>/dev/null || echo 0; }
sf_vocabulary_grew() { [ "$(sf_vocabulary_terms)" -gt "$1" ]; }
wait_for 10 node -e "const s = JSON.parse(require('fs').readFileSync('$sf_settings', 'utf8')).settings; process.exit(s.customVocabulary.join() === 'Tallowquill,Ravelmoor' ? 0 : 1)"
page_call "window.__sfChanges = 0; (async () => { const set = $sf_set_vocabulary_js; let terms = 'Tallowquill, Ravelmoor';
  for (let i = 0; i < 400; i++) { for (let j = 0; j < 50; j++) terms += ', term' + i + 'x' + j; set(terms); window.__sfChanges = i + 1; await new Promise((r) => setTimeout(r, 5)); }
})(); 'started'" >/dev/null
wait_for 20 sf_vocabulary_grew 500
sf_changes=$(page_value "window.__sfChanges")
kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=""
echo "killed after $sf_changes of 400 vocabulary changes; $(sf_vocabulary_terms) terms saved;" \
  "temporary files left: $(find "$sf_data" -maxdepth 1 -name '.settings.json.*' | wc -l)"
check "killed while saving: the kill came in the middle of the saves" bash -c "[ '$sf_changes' -gt 0 ] && [ '$sf_changes' -lt 400 ]"
check "... settings.json is whole and loads" sf_settings_loadable
check "... it keeps the settings the user had before" \
  node -e "const s = JSON.parse(require('fs').readFileSync('$sf_settings', 'utf8')).settings;
    const v = s.customVocabulary;
    process.exit(s.transcriptionEngine === 'batch' && s.insertMode === 'plain_text' && v[0] === 'Tallowquill' && v[1] === 'Ravelmoor' && v.slice(2).every((t) => /^term[0-9]+x[0-9]+\$/.test(t)) ? 0 : 1)"
ss_start_program
check "... after a restart the session and the Control Center are back" wait_for 20 page_text_has "Press Ctrl+Space to speak"
open_tab Transcription
check "... the engine and the vocabulary are as saved" wait_for 10 \
  page_answers "document.querySelector('select[aria-label=\"Transcription engine\"]').value + ' ' + $sf_vocabulary.value.startsWith('Tallowquill, Ravelmoor')" '"value":"batch true"'
open_tab "Paste Prefs"
check "... the insert mode is as saved" wait_for 10 page_answers "document.querySelector('select[aria-label=\"Default insert mode\"]').value" '"value":"plain_text"'
check "... and the next dictation works" sf_dictation_works

# 4b. A setting changed while an upload hangs (a long command holds the command thread), then
# SIGTERM, as at a logout: the setting is saved at once, the program ends soon with code 0, and the
# setting is there after a restart.
tq_service_control '{"route": "/transcribe", "stall": true}'
focus_target
dictate 1
check "upload hanging: the dictation is transcribing" wait_for 20 dictation_state_is transcribing
pick "Default insert mode" type
check "... a setting changed meanwhile is saved without waiting for the upload" wait_for 5 stored insertMode '"type"'
sf_term_ms=$(date +%s%3N)
kill -TERM "$app_pid"
check "... SIGTERM then ends the program" wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null"
sf_term_ms=$(($(date +%s%3N) - sf_term_ms))
wait "$app_pid"; sf_term_rc=$?
app_pid=""
echo "SIGTERM during a hanging upload: the program ended after about $sf_term_ms ms with status $sf_term_rc"
check "... with code 0" test "$sf_term_rc" = 0
sf_kept_type() { sf_settings_loadable && stored insertMode '"type"'; }
check "... settings.json is whole and keeps the change" sf_kept_type
tq_service_control '{"clear": true}'
ss_start_program
check "... after a restart the Control Center is back" wait_for 20 page_text_has "Press Ctrl+Space to speak"
open_tab "Paste Prefs"
check "... with the insert mode changed before the SIGTERM" wait_for 10 page_answers "document.querySelector('select[aria-label=\"Default insert mode\"]').value" '"value":"type"'

# 5. A paste that cannot be sent: the keyboard layout has no key for the v of the paste chord
# (a Russian-only layout). The text stays on the clipboard and the user is told.
pick "Default insert mode" paste
wait_for 10 stored insertMode '"paste"'
focus_target
setxkbmap -layout ru
dictate 2
check "failed paste: the user is shown why" wait_for 30 sf_status_error_has 'no key types "v"'
echo "failed paste: the page shows \"$(sf_status_error)\""
import -window root "$sf/failed-paste.png" 2>/dev/null
check "... nothing reached the window" target_is ""
check "... the words are on the clipboard" test "$(xclip -o -selection clipboard 2>/dev/null)" = "$TQ_TEST_TRANSCRIPT"
setxkbmap -layout us
check "... and with the layout back the next dictation works" sf_dictation_works

source "$root/tests/e2e/secrets.sh"
tq_check_no_secrets
tq_session_close
sf_unmount
trap cleanup EXIT
