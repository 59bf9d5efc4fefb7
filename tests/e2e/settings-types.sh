# A settings file whose values have the wrong kind, under the whole program (sourced by
# tests/e2e/run): first a settings.json, as edited by hand or left by another version, in which every
# known setting holds a value of another kind than its default's (numbers for shortcuts, texts for
# flags and counts, an object for a list, a list for a text, the usage counters likewise), then, after
# a restart that keeps the sign-in, one in which every setting is null. Each time the Control Center
# comes up signed in with the shortcuts registered, settings.json holds values of the defaults'
# kinds, every tab of the sidebar shows its own content beside the sidebar without a panel failure,
# the window is drawn (not blank) with the Settings tab, the record shortcut dictates into another
# program's window, and the usage counters count that dictation from zero.
source "$root/tests/e2e/session.sh"
tq_session_open settings-types
st=$ss
st_settings=$st/data/com.pell.tallowquill/settings.json

# Every known setting with a value of another kind than its default's.
cat >"$st_settings" <<'EOF'
{"settings": {
  "recordHotkey": 42,
  "cancelHotkey": 7,
  "replayHotkey": ["Ctrl", "Shift", "V"],
  "recordingMode": true,
  "inputDeviceId": 3,
  "noiseHandling": {"level": "accuracy"},
  "language": 1,
  "formatterEnabled": "yes",
  "formatterTiming": false,
  "tone": ["normal"],
  "speedModeEnabled": "no",
  "transcriptionEngine": 2,
  "transcriptionMode": {"mode": "batch"},
  "customVocabulary": {"word": "x"},
  "formatterApplyMode": 0,
  "silenceAutoStopMs": "500",
  "streamingProvider": true,
  "batchProvider": 9,
  "localStreamingEnabled": "false",
  "insertMode": ["paste"],
  "appOverrides": {"id": "terminal", "matchOn": "name", "matchValue": "Terminal", "insertMode": "type", "label": "Terminal"},
  "launchAtStartup": "true",
  "autoUpdate": 1,
  "lastError": {"message": "an old failure"},
  "appVersion": 192,
  "usageStats": {
    "totalWordsTranscribed": "12",
    "totalRequestsCount": true,
    "wordsToday": [3],
    "wordsTodayDate": 5,
    "wordsThisWeek": {"words": 4},
    "wordsWeekStartDate": false,
    "firstUsedDate": 20240101,
    "lastUsedDate": ["2024-01-02"],
    "totalAudioSeconds": "61.5",
    "audioSecondsToday": "3",
    "audioSecondsTodayDate": 0,
    "audioSecondsThisWeek": false,
    "audioSecondsWeekStartDate": {"day": "2024-01-01"}
  }
}}
EOF

# What is wrong with the stored record, one line per field ("" when nothing is):
#   kinds     a known field, usage counter, vocabulary item or override entry of another kind than
#             the default's
#   defaults  the shortcuts, engine, insert mode, vocabulary and usage counters not at their defaults
#   counted   the usage counters not those of one dictation counted from zero
st_problems() {  # WHAT
  node - "$st_settings" "$1" <<'EOF'
const [file, what] = process.argv.slice(2);
let s;
try {
  s = JSON.parse(require('fs').readFileSync(file, 'utf8')).settings;
} catch (failure) {
  console.log(`settings.json: ${failure.message}`);
  process.exit(0);
}
const kind = (v) => (v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v);
const text = 'string', count = 'number', flag = 'boolean', list = 'list', object = 'object';
const kinds = {
  recordHotkey: text, cancelHotkey: text, replayHotkey: text, recordingMode: text, inputDeviceId: 'string|null',
  noiseHandling: text, language: text, formatterEnabled: flag, formatterTiming: text, tone: text,
  speedModeEnabled: flag, transcriptionEngine: text, transcriptionMode: text, customVocabulary: list,
  formatterApplyMode: text, silenceAutoStopMs: count, streamingProvider: text, batchProvider: text,
  localStreamingEnabled: flag, insertMode: text, appOverrides: list, launchAtStartup: flag, autoUpdate: flag,
  lastError: 'string|null', appVersion: text, usageStats: object,
};
const usageKinds = {
  totalWordsTranscribed: count, totalRequestsCount: count, wordsToday: count, wordsTodayDate: text,
  wordsThisWeek: count, wordsWeekStartDate: text, firstUsedDate: text, lastUsedDate: text,
  totalAudioSeconds: count, audioSecondsToday: count, audioSecondsTodayDate: text,
  audioSecondsThisWeek: count, audioSecondsWeekStartDate: text,
};
const u = s?.usageStats ?? {};
const off = (name, value) => console.log(`${name}: ${JSON.stringify(value)}`);
const day = /^\d{4}-\d{2}-\d{2}$/;
if (what === 'kinds') {
  for (const [key, want] of Object.entries(kinds)) if (!want.split('|').includes(kind(s?.[key]))) off(key, s?.[key]);
  for (const [key, want] of Object.entries(usageKinds)) if (kind(u[key]) !== want) off(`usageStats.${key}`, u[key]);
  (Array.isArray(s?.customVocabulary) ? s.customVocabulary : []).forEach((w, i) => kind(w) === text || off(`customVocabulary[${i}]`, w));
  (Array.isArray(s?.appOverrides) ? s.appOverrides : []).forEach((o, i) => kind(o) === object || off(`appOverrides[${i}]`, o));
} else if (what === 'defaults') {
  const defaults = {
    recordHotkey: 'Ctrl+Space', cancelHotkey: 'Escape', replayHotkey: 'Ctrl+Shift+V', transcriptionEngine: 'batch',
    insertMode: 'paste', silenceAutoStopMs: 0,
  };
  for (const [key, value] of Object.entries(defaults)) if (s?.[key] !== value) off(key, s?.[key]);
  if (JSON.stringify(s?.customVocabulary) !== '[]') off('customVocabulary', s?.customVocabulary);
  for (const [key, want] of Object.entries(usageKinds)) if (u[key] !== (want === count ? 0 : '')) off(`usageStats.${key}`, u[key]);
} else if (what === 'counted') {
  if (u.totalRequestsCount !== 1) off('usageStats.totalRequestsCount', u.totalRequestsCount);
  if (!(u.totalWordsTranscribed > 0 && u.totalWordsTranscribed === u.wordsToday)) off('usageStats.totalWordsTranscribed', u.totalWordsTranscribed);
  for (const key of ['firstUsedDate', 'lastUsedDate', 'wordsTodayDate']) if (!day.test(u[key])) off(`usageStats.${key}`, u[key]);
}
EOF
}
st_stored_fine() { [ -z "$(st_problems "$1")" ]; }
st_check_stored() {  # DESCRIPTION WHAT: waits for the record to be fine, else prints what is wrong
  local before=$failed
  check "$1" wait_for 10 st_stored_fine "$2"
  [ "$failed" = "$before" ] || st_problems "$2" | sed 's/^/     /'
}

# The sidebar's tabs: the label, an element in the content area that only that tab has and its
# text, and a further text of the tab's own content.
st_tabs=(
  "Usage|.usage-view__title|Usage|Words all time"
  "Settings|.settings-panel__title|Settings|Record hotkey"
  "Audio|.settings-panel__title|Audio|Noise handling"
  "Transcription|.settings-panel__title|Transcription|Custom vocabulary"
  "Dictionary|.dictionary-view__lead|Custom vocabulary for streaming transcription lives under Transcription settings.|Deepgram boost"
  "Paste Prefs|.settings-panel__title|Paste Preferences|Default insert mode"
  "History|.history-view__heading|Recent Transcriptions|Press Ctrl+Space to start."
  "Diagnostics|.settings-panel__title|Diagnostics|Run Health Check"
  "Help & Tips|.help-page__title|Help & Tips|Getting started"
)
st_tab_state() {  # LABEL SELECTOR TITLE TEXT: "shown", else what the window shows instead
  page_value "(() => {
    const nav = document.querySelector('nav.sidebar');
    const content = document.querySelector('section.layout__content');
    if (!nav) return 'no sidebar; the window reads: ' + JSON.stringify(document.body.innerText.slice(0, 120));
    const active = nav.querySelector('button[aria-current=page]')?.textContent.trim();
    if (active !== $(js_text "$1")) return 'the sidebar marks ' + active;
    if (!content) return 'no content area';
    if (/could not be shown/i.test(content.textContent)) return 'a panel failure: ' + content.textContent.slice(0, 200);
    if (content.querySelector($(js_text "$2"))?.textContent.trim() !== $(js_text "$3")) return 'no ' + $(js_text "$3") + ' title';
    if (!content.textContent.includes($(js_text "$4"))) return 'no ' + $(js_text "$4");
    return 'shown';
  })()"
}
st_tab_shown() { [ "$(st_tab_state "$@")" = shown ]; }
st_check_tabs() {  # ROUND
  local row label selector title text before
  for row in "${st_tabs[@]}"; do
    IFS='|' read -r label selector title text <<<"$row"
    open_tab "$label"
    before=$failed
    check "$1: the $label tab shows its own content beside the sidebar" \
      wait_for 10 st_tab_shown "$label" "$selector" "$title" "$text"
    [ "$failed" = "$before" ] || echo "     $label: $(st_tab_state "$label" "$selector" "$title" "$text")"
  done
}

st_window_drawn() {  # SHOT: the Control Center's pixels hold text, not one flat colour
  local w
  w=$(main_window) && [ -n "$w" ] || return 1
  import -window "$w" "$st/$1-window.png" 2>/dev/null || return 1
  (($(convert "$st/$1-window.png" -format %k info: 2>/dev/null || echo 0) > 100))
}
st_no_shortcut_failure() { ! page_text_has "Shortcut registration failed"; }
st_round() {  # ROUND SHOT: the Control Center signed in on the stored record, from its tabs to a dictation
  check "$1: the Control Center shows, signed in" wait_for 20 page_text_has "Press Ctrl+Space to speak"
  check "$1: the status strip says Hotkeys: Active" wait_for 10 page_text_has "Hotkeys: Active"
  st_check_stored "$1: every setting on disk has its default's kind" kinds
  st_check_stored "$1: the shortcuts, engine, vocabulary and usage counters on disk are the defaults" defaults
  st_check_tabs "$1"
  open_tab Settings
  wait_for 10 st_tab_shown Settings .settings-panel__title Settings "Record hotkey"
  import -window root "$st/$2.png" 2>/dev/null
  # The Settings tab is where a refused registration of the shortcuts is spelt out.
  check "$1: the Settings tab shows no shortcut registration failure" st_no_shortcut_failure
  check "$1: the Control Center is drawn on screen with the Settings tab, not blank" st_window_drawn "$2"
  focus_target
  dictate 2
  check "$1: the record shortcut dictates into another program's window" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
  st_check_stored "$1: the usage counters count the dictation from zero" counted
  st_check_stored "$1: ... and keep their kinds" kinds
}

ss_start_program
tq_sign_in
ss_open_target "Types target"
st_round "wrong kinds" settings-wrong-kinds

# Every setting null. The sign-in is kept in the web profile, so no sign-in is expected.
ss_stop_program
cat >"$st_settings" <<'EOF'
{"settings": {
  "recordHotkey": null, "cancelHotkey": null, "replayHotkey": null, "recordingMode": null,
  "inputDeviceId": null, "noiseHandling": null, "language": null, "formatterEnabled": null,
  "formatterTiming": null, "tone": null, "speedModeEnabled": null, "transcriptionEngine": null,
  "transcriptionMode": null, "customVocabulary": null, "formatterApplyMode": null, "silenceAutoStopMs": null,
  "streamingProvider": null, "batchProvider": null, "localStreamingEnabled": null, "insertMode": null,
  "appOverrides": null, "launchAtStartup": null, "autoUpdate": null, "lastError": null,
  "appVersion": null, "usageStats": null
}}
EOF
ss_start_program
st_screen() {
  page_value "document.querySelector('input[type=password]') ? 'sign-in' : document.body.innerText.includes('Press Ctrl+Space to speak') ? 'signed-in' : ''"
}
st_screen_shown() { [ -n "$(st_screen)" ]; }
wait_for 20 st_screen_shown
if [ "$(st_screen)" = sign-in ]; then
  echo "all null: the sign-in screen came back after the restart; signing in again"
  tq_sign_in
fi
st_round "all null" settings-all-null

tq_check_no_secrets
tq_session_close
trap cleanup EXIT
