# The Control Center's troubleshooting pages in the whole program (sourced by tests/e2e/run): the
# health check of the Diagnostics tab against the loopback services, then against services that
# answer errors or never answer; the diagnostics file saved in the download folder (and a download
# folder that cannot be written); transcripts with markup and a very long one in the History tab;
# the indicator page driven by the native side's events; the Help page.

source "$root/tests/e2e/session.sh"
tq_session_open diagnostics
dg=$ss
dg_downloads=$dg/home/Downloads
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$dg/home/.config/user-dirs.dirs"
ss_start_program
tq_sign_in
check "diagnostics: the test account signs in" wait_for 15 page_text_has "Press Ctrl+Space to speak"

# The services' misbehaviour, asked for through the stand-in's control route (JSON on stdin).
dg_control() { tq_service_control; }
js_string() { node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(0, "utf8")))'; }
# page_value EXPRESSION: the value the page answers, as plain text.
click_button() { page_call "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '$1').click(); 'clicked'" >/dev/null; }

# One line per health row: "Label = status · detail[ · Nms]".
dg_rows_js="[...document.querySelectorAll('.health-row')].map(r => r.querySelector('.health-row__label').textContent + ' = ' + r.querySelector('.health-row__result').textContent).join('\n')"
# run_health_check: in one call into the page, opens the tab, clicks the button and waits (10 s at
# most) until the run has started and every row has ended; sets $dg_rows.
dg_run_js="(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Diagnostics').click();
  await sleep(50);
  const button = () => [...document.querySelectorAll('button')].find((b) => /^(Run Health Check|Running\\.\\.\\.)\$/.test(b.textContent.trim()));
  const ended = () => !button().disabled && document.querySelectorAll('.health-row').length === 6 && !document.querySelector('.health-row__result--running');
  let started = false;
  const watch = new MutationObserver(() => { started ||= button().disabled || !!document.querySelector('.health-row__result--running'); });
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const since = performance.now();
  button().click();
  while (!(started && ended()) && performance.now() - since < 10000) await sleep(50);
  watch.disconnect();
  return (started && ended() ? 'ended' : 'not ended') + ' after ' + Math.round(performance.now() - since) + ' ms\\n' + $dg_rows_js;
})()"
dg_rows=""
run_health_check() {
  dg_rows=$(page_value "$dg_run_js")
  dg_run_line=$(head -1 <<<"$dg_rows")
  dg_rows=$(tail -n +2 <<<"$dg_rows")
}
row_is() { [[ $dg_run_line == "ended after"* ]] && grep -qxE "$1 = $2" <<<"$dg_rows"; }

# 1. Against services that behave, for a signed-in user with the fake microphone and no local model.
run_health_check
echo "$dg_rows" >"$dg/health-ok.txt"
import -window root "$out/health-check.png" 2>/dev/null
echo "health check: $dg_run_line"
check "health check: the run starts and every row ends, none stays running" \
  bash -c "[[ '$dg_run_line' == 'ended after'* ]]"
check "... Microphone passes with the devices found" row_is Microphone 'pass · [1-9][0-9]* input device\(s\) found · [0-9]+ms'
check "... Groq API passes: endpoint reachable" row_is 'Groq API' 'pass · Endpoint reachable( · [0-9]+ms)?'
check "... Format API passes: formatter reachable" row_is 'Format API' 'pass · Formatter reachable( · [0-9]+ms)?'
check "... Supabase Auth passes: logged in" row_is 'Supabase Auth' 'pass · Logged in'
check "... Audio format passes with the format the recorder negotiated" row_is 'Audio format' 'pass · [0-9]+ Hz · (Mono|Stereo|[0-9]+ch) · [A-Z0-9]+'
check "... Local model: the cloud engine without a model" row_is 'Local model' 'pass · Cloud engine active \(batch\)'

# 2. Services that misbehave: each run ends, with the failure in its row.
for status in 404 405; do
  echo "{\"route\":\"/transcribe\",\"status\":$status}" | dg_control
  run_health_check
  check "OPTIONS /transcribe answering $status: Groq API still passes (reachable)" row_is 'Groq API' 'pass · Endpoint reachable( · [0-9]+ms)?'
done
echo '{"route":"/transcribe","status":500}' | dg_control
echo '{"route":"/format","status":500}' | dg_control
run_health_check
echo "$dg_rows" >"$dg/health-500.txt"
check "/transcribe answering 500: Groq API fails with Endpoint failed" row_is 'Groq API' 'fail · Endpoint failed( · [0-9]+ms)?'
check "/format answering 500: Format API fails with the status" row_is 'Format API' 'fail · Formatter failed \(HTTP 500\)( · [0-9]+ms)?'
check "... and the other rows are unchanged" row_is 'Supabase Auth' 'pass · Logged in'
echo '{"clear":true}' | dg_control
echo '{"route":"/format","stall":true}' | dg_control
page_call "window.__dgRun = $dg_run_js; 'started'" >/dev/null  # the run goes on in the page
sleep 2
import -window root "$out/health-stalled.png" 2>/dev/null
check "a stalled /format: the run is under way (button disabled, row running)" page_answers \
  "!![...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Running...' && b.disabled) && !!document.querySelector('.health-row__result--running')" '"value":true'
dg_rows=$(page_value "window.__dgRun")
dg_run_line=$(head -1 <<<"$dg_rows")
dg_rows=$(tail -n +2 <<<"$dg_rows")
echo "$dg_rows" >"$dg/health-stalled.txt"
echo "health check with a stalled /format: $dg_run_line"
stall_ms=$(grep -oE '[0-9]+ ms' <<<"$dg_run_line" | cut -d' ' -f1)
check "... the run ends by itself within the page's limit (about 5 s)" test "${stall_ms:-99999}" -lt 7000
check "... Format API fails after the limit" row_is 'Format API' 'fail · Formatter failed · (4[5-9]|5[0-9])[0-9]{2}ms'
check "... and the rows after it still run" row_is 'Local model' 'pass · Cloud engine active \(batch\)'
echo '{"clear":true}' | dg_control

# 3. The diagnostics export: a file in the download folder, valid JSON with the report's keys and
# no secret in it.
open_tab Diagnostics
before=$(date +%s%3N)
click_button "Export diagnostics"
exported() { ls "$dg_downloads" 2>/dev/null | grep -qE '^tallowquill-diagnostics-[0-9]+\.json$'; }
check "export: a diagnostics file lands in the download folder" wait_for 10 exported
after=$(date +%s%3N)
dg_file=$(ls "$dg_downloads" 2>/dev/null | grep -E '^tallowquill-diagnostics-[0-9]+\.json$' | head -1)
dg_stamp=${dg_file#tallowquill-diagnostics-}; dg_stamp=${dg_stamp%.json}
check "... named with the milliseconds of the export" test "${dg_stamp:-0}" -ge "$before" -a "${dg_stamp:-0}" -le "$after"
check "... valid JSON with the report's keys in order and the last rows" node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const keys = ["generatedAt", "appVersion", "os", "selectedAudioDevice", "audioFormat", "speedModeEnabled",
    "transcriptionEngine", "transcriptionMode", "streamingProvider", "batchProvider", "formatterTiming", "usageStats",
    "modelStatus", "lastSessionMetrics", "lastError", "offline", "healthChecks"];
  const ok = JSON.stringify(Object.keys(r)) === JSON.stringify(keys) && r.appVersion === "0.1.92" &&
    r.selectedAudioDevice === "System Default" && r.transcriptionEngine === "batch" && r.offline === false &&
    r.healthChecks.length === 6 && r.healthChecks.find((c) => c.id === "format").detail === "Formatter failed" &&
    /Z$/.test(r.generatedAt) && r.modelStatus !== null;
  process.exit(ok ? 0 : 1);' "$dg_downloads/$dg_file"
check "... written with two-space indentation" grep -q '^  "generatedAt": ' "$dg_downloads/$dg_file"
# The page's stored session, to look for its tokens in the file.
dg_refresh=$(page_value "Object.keys(localStorage).map(k => { try { return JSON.parse(localStorage.getItem(k)).refresh_token || ''; } catch { return ''; } }).join('')")
check "... holds no password, access token or refresh token" bash -c "! grep -qiE 'eyJ|$TQ_TEST_PASSWORD|refresh_token|access_token${dg_refresh:+|$dg_refresh}' '$dg_downloads/$dg_file'"
[ -n "$dg_refresh" ] || echo "(no refresh token found in the page's storage to look for)"

# A download folder that exists but cannot be written (as root too: nothing can be made in /proc).
echo 'XDG_DOWNLOAD_DIR="/proc"' >"$dg/home/.config/user-dirs.dirs"
click_button "Export diagnostics"
check "an export into a folder that cannot be written is logged as failed" \
  wait_for 10 grep -qE '^download .*tallowquill-diagnostics-[0-9]+\.json failed' "$dg/program.stderr"
grep -E '^download .*tallowquill-diagnostics-[0-9]+\.json failed' "$dg/program.stderr" | tail -1
check "... and the program keeps answering the page" \
  page_answers "$(settle '"plugin:app|version"')" '"value":"resolved:\\"0.1.92\\""'
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$dg/home/.config/user-dirs.dirs"

# 4. Outside text in the History tab: a transcript with markup, then a very long one. Each also
# shows that dictation works after the faults above.
ss_open_target "Dictation target"
# The microphone's level events, counted in the page: they flow only while a recording runs.
page_call "window.__TALLOWQUILL__.listen('audio-level', () => { window.__dgLevels = (window.__dgLevels || 0) + 1; }).then(() => 'counting')" >/dev/null
levels() { page_value "window.__dgLevels || 0"; }
levels_above() { (($(levels) > $1)); }
dg_dictate() {  # SECONDS of speech from the moment the recording runs, between two presses of the shortcut
  local before
  before=$(levels)
  ss_speak
  sleep 0.3
  xdotool key ctrl+space
  wait_for 5 levels_above "$before"
  sleep "$1"
  xdotool key ctrl+space
  ss_stop_speaking
}
markup='<img src=x onerror="window.__pwned=1"><b>bold</b> & <script>window.__pwned=2</script>'
printf '%s' "$markup" | node -e 'process.stdout.write(JSON.stringify({transcript: require("fs").readFileSync(0, "utf8")}))' | dg_control
focus_target
dg_dictate 1.5
check "a transcript with markup arrives as typed text in the other window" wait_for 30 target_is "$markup"
open_tab History
sleep 0.5
check "... and the History tab shows it as literal text" page_answers \
  "document.querySelector('.history-view__text')?.textContent === $(printf '%s' "$markup" | js_string)" '"value":true'
check "... with no element made from it and no script run" page_answers \
  "document.querySelectorAll('.history-view img, .history-view b, .history-view script').length === 0 && window.__pwned === undefined" '"value":true'
import -window root "$out/history-markup.png" 2>/dev/null

# About 5,000 characters: words, and one unbroken run of 300 letters that could push the layout out.
long=$(node -e 'let t = "dictation"; for (let i = 1; t.length < 4700; i++) t += " dictation" + i; process.stdout.write(t.slice(0, 4700).trimEnd().padEnd(4700, "s") + " " + "x".repeat(295) + " end")')
printf '%s' "$long" | node -e 'process.stdout.write(JSON.stringify({transcript: require("fs").readFileSync(0, "utf8")}))' | dg_control
focus_target
dg_dictate 1.5
check "a transcript of ${#long} characters arrives whole in the other window" wait_for 30 target_is "$long"
open_tab History
sleep 0.5
check "... the History tab shows it whole, newest first" page_answers \
  "document.querySelector('.history-view__text')?.textContent.length === ${#long} && document.querySelectorAll('.history-view__card').length === 2" '"value":true'
check "... without widening the page or its card (no sideways scrolling)" page_answers \
  "(() => { const card = document.querySelector('.history-view__card'); const nav = document.querySelector('nav').getBoundingClientRect(); const all = [...document.querySelectorAll('*')]; return card.scrollWidth <= card.clientWidth && document.documentElement.scrollWidth <= window.innerWidth && card.getBoundingClientRect().right <= window.innerWidth && nav.width > 0 && nav.left === 0 && all.every(e => e.scrollWidth <= e.clientWidth + 1 || getComputedStyle(e).overflowX === 'hidden' || e.clientWidth === 0); })()" '"value":true'
import -window root "$out/history-long.png" 2>/dev/null

# 5. The indicator page. The host creates windows only from its packaged configuration, which holds
# the Control Center alone, so no window labelled "indicator" exists for the native side to reach.
# Here the built page runs in a frame of the Control Center, and the native side's own events of a
# streaming dictation (levels, interim and final text) reach its functions in the form the host uses.
open_tab Transcription
pick "Transcription engine" streaming
wait_for 10 stored transcriptionEngine '"streaming"'
interim="please write down"
printf '%s' "$interim" | node -e 'process.stdout.write(JSON.stringify({interim: require("fs").readFileSync(0, "utf8")}))' | dg_control
check "the built indicator page loads in a frame of the program's web view" page_answers "new Promise((ok) => {
    const f = document.createElement('iframe');
    f.id = 'indicator-check'; f.src = '/indicator.html';
    f.style.cssText = 'position:fixed;right:40px;top:250px;width:300px;height:86px;border:0;z-index:9999;background:transparent';
    f.onload = () => ok(f.contentDocument.title + '|' + typeof f.contentWindow.setLiveTranscript + '|' + f.contentDocument.querySelectorAll('#waveform > *').length);
    document.body.appendChild(f);
  })" '"value":"Tallowquill Indicator\|function\|12"'
dg_wire="(async () => {
  const w = document.getElementById('indicator-check').contentWindow;
  const host = (script) => w.eval(script);  // as the host evaluates script in the indicator's page
  const seen = window.__indicatorSeen = { levels: 0, maxBar: 0, interim: '', final: '', lineWhileRecording: '' };
  await window.__TALLOWQUILL__.listen('audio-level', (e) => {
    seen.levels++;
    host('window.setAudioLevel && window.setAudioLevel(' + JSON.stringify(e.payload) + ');');
    seen.maxBar = Math.max(seen.maxBar, ...[...w.document.querySelectorAll('#waveform > *')].map((b) => parseFloat(b.style.height)));
  });
  await window.__TALLOWQUILL__.listen('transcript-interim', (e) => {
    seen.interim = e.payload;
    host('window.setLiveTranscript && window.setLiveTranscript(' + JSON.stringify(e.payload) + ');');
    seen.lineWhileRecording = w.document.getElementById('liveTranscript').textContent;
  });
  await window.__TALLOWQUILL__.listen('transcript-final', (e) => {
    seen.final = e.payload;
    host('window.setIndicatorStatus && window.setIndicatorStatus(\"processing\");');
    host('window.setLiveTranscript && window.setLiveTranscript(' + JSON.stringify(e.payload) + ');');
  });
  return 'wired';
})()"
page_call "$dg_wire" >/dev/null
focus_target
before=$(levels)
ss_speak
sleep 0.3
xdotool key ctrl+space
wait_for 5 levels_above "$before"
sleep 1.5
import -window root "$out/indicator-recording.png" 2>/dev/null
indicator_js="(() => { const d = document.getElementById('indicator-check').contentDocument; return d.body.dataset.status + '|' + d.getElementById('label').textContent + '|' + d.getElementById('liveTranscript').textContent + '|' + getComputedStyle(d.getElementById('liveTranscript')).opacity; })()"
check "while recording the indicator shows the status and the relay's live text" page_answers "$indicator_js" "\"value\":\"recording\\|Recording\\|$interim\\|1\""
check "... its bars follow the microphone's levels" page_answers \
  "window.__indicatorSeen.levels > 5 && window.__indicatorSeen.maxBar > 8" '"value":true'
xdotool key ctrl+space
ss_stop_speaking
check "... the streaming dictation still arrives in the other window" wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"
check "... the final text reached the indicator's line" page_answers "$indicator_js" "\"value\":\"processing\\|Processing\\|$TQ_TEST_TRANSCRIPT\\|0\""
page_call "document.getElementById('indicator-check').contentWindow.setIndicatorStatus('idle'); 'idle'" >/dev/null
check "... and at idle it reads Ready with the line cleared" page_answers "$indicator_js" '"value":"idle\|Ready\|\|0"'
page_call "document.getElementById('indicator-check').remove(); 'removed'" >/dev/null
echo '{"clear":true}' | dg_control

# 6. The Help page.
open_tab "Help & Tips"
check "the Help page shows its sections" page_answers \
  "['Help & Tips', 'Getting started', 'Recommended settings', 'Speed Mode (local AI)', 'Streaming mode', 'Ctrl+Space', 'Ctrl+Shift+V'].every(t => document.body.innerText.toLowerCase().includes(t.toLowerCase()))" '"value":true'
check "... and has no link that could leave the program" page_answers "document.querySelectorAll('.help-page a').length" '"value":0'
import -window root "$out/help.png" 2>/dev/null

tq_check_no_secrets
tq_session_close
