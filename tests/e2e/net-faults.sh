# The network services misbehaving under a signed-in user (sourced by tests/e2e/run): the batch
# upload answering 500, 401 or nothing at all; the streaming relay refusing the stream token,
# refusing the upgrade, dropping the connection mid-stream and no longer reading it; the sign-in
# service down when the program starts and down when the session's token needs a refresh. Each
# fault ends within the program's bound with the exact text the user is shown and inserts nothing it
# should not; after each, the next dictation puts its words into the other window, the settings are
# unchanged and the History view still holds the earlier dictations.
# Prints for the record how long the stalled upload took to fail, how long after the stop the send to
# a relay that stopped reading was given up, the start with the sign-in service down, and the
# recovery once the sign-in service answers again.

source "$root/tests/e2e/session.sh"
source "$root/tests/e2e/secrets.sh"
tq_session_open net-faults
nf=$ss
nf_settings=$nf/data/com.pell.tallowquill/settings.json
nf_log=$nf/services.log
ss_start_program
tq_sign_in
check "net faults: signed in" wait_for 20 page_text_has "Press Ctrl+Space to speak"

ss_open_target "Fault target"
nf_stored_error() {  # TEXT: the settings file keeps exactly this last error
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).settings;
    process.exit(s.lastError === process.argv[2] ? 0 : 1)' "$nf_settings" "$1"
}
nf_failed_with() {  # TEXT: shown and stored
  shows_error "$1" && nf_stored_error "$1"
}
# The settings a fault must leave alone: everything but the last error and the usage counters.
nf_settings_now() {
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).settings;
    delete s.lastError; delete s.usageStats; process.stdout.write(JSON.stringify(s))' "$nf_settings"
}

nf_press() { xdotool key ctrl+space; }
nf_words=()  # every text inserted so far, for the History view
nf_dictation_works() {  # TEXT: the next recording's words arrive in the other window
  tq_service_control "{\"transcript\": $(js_text "$1")}"
  focus_target
  dictate 1.5
  wait_for 40 target_is "$1" && nf_words+=("$1")
}
nf_history_kept() {
  open_tab History
  local words
  for words in "${nf_words[@]}"; do
    wait_for 5 page_text_has "$words" || { echo "History lost: $words"; return 1; }
  done
}
nf_after() {  # FAULT TEXT: the checks every fault ends with; TEXT is the next dictation's words
  check "$1: the next dictation works" nf_dictation_works "$2"
  check "... the settings are unchanged" test "$(nf_settings_now)" = "$nf_settings_before"
  check "... the History view keeps the earlier dictations" nf_history_kept
}

choose() {  # ENGINE
  open_tab Transcription
  pick "Transcription engine" "$1"
  wait_for 10 stored transcriptionEngine "\"$1\""
}
choose batch
check "net faults: a batch dictation before any fault" nf_dictation_works "the first words before any fault"
nf_settings_before=$(nf_settings_now)

# 1. The batch upload: the service's answer is shown with its status; nothing is inserted.
nf_injected='{"error":"Injected by the test"}'
for fault in "500|Transcription API error 500 Internal Server Error: $nf_injected|after the server error" \
  "401|Transcription API error 401 Unauthorized: $nf_injected|after the refused upload"; do
  IFS='|' read -r status message next <<<"$fault"
  tq_service_control "{\"route\": \"/transcribe\", \"status\": $status}"
  focus_target
  dictate 1.5
  check "batch, /transcribe answering $status: the failure is shown and stored" wait_for 30 nf_failed_with "Error: $message"
  check "... and nothing is inserted" target_is ""
  tq_service_control '{"clear": true}'
  nf_after "batch, /transcribe answering $status" "$next"
done

# An upload that is never answered ends at the build's time limit for the upload.
tq_service_control '{"route": "/transcribe", "stall": true}'
focus_target
dictate 1.5
stalled_at=$SECONDS
nf_timed_out() { page_answers "document.querySelector('.session-bar__status--error')?.textContent ?? ''" \
  '"value":"Error: HTTP request failed: Operation timed out after [0-9]+ milliseconds'; }
check "batch, /transcribe never answering: the time-out is shown" wait_for 40 nf_timed_out
echo "batch upload never answered: failed after $((SECONDS - stalled_at)) s (time limit ${TQ_TEST_BATCH_TIMEOUT_MS:-120000} ms)"
check "... within the time limit and a few seconds" test $((SECONDS - stalled_at)) -le $(((${TQ_TEST_BATCH_TIMEOUT_MS:-120000} + 999) / 1000 + 8))
check "... and nothing is inserted" target_is ""
tq_service_control '{"clear": true}'
nf_after "batch, /transcribe never answering" "after the upload that hung"

# 2. The streaming relay.
choose streaming
nf_settings_before=$(nf_settings_now)
check "streaming: a dictation before the faults" nf_dictation_works "streamed words before the faults"

# The stream token refused: the start itself fails, no recording begins.
tq_service_control '{"route": "/transcribe/stream-token", "status": 401}'
focus_target
nf_press
check "streaming, stream token refused: the start fails with the service's status" wait_for 15 nf_failed_with \
  "Streaming is unavailable (Stream token endpoint returned 401 Unauthorized). You are offline or not signed in — switch to Local (Speed Mode) in Transcription settings to continue."
check "... no recording runs" wait_for 10 dictation_state_is idle
tq_service_control '{"clear": true}'
nf_after "streaming, stream token refused" "after the refused stream token"

# The relay refusing the WebSocket upgrade: the recording ends without text and says which engines
# to switch to; the refusal itself is in the program's log.
nf_no_stream_text="Error: Streaming (Deepgram) returned no text. Switch to Batch (Groq cloud) or Local (Speed Mode) in Transcription settings."
tq_service_control '{"route": "/transcribe/stream", "status": 503}'
focus_target
dictate 1.5
check "streaming, upgrade refused: the recording ends with the no-text failure" wait_for 15 nf_failed_with "$nf_no_stream_text"
check "... the refusal is logged with its status" grep -q 'Streaming session error: WebSocket connect failed: .*503' "$nf/program.stderr"
check "... and nothing is inserted" target_is ""
tq_service_control '{"clear": true}'
nf_after "streaming, upgrade refused" "after the refused upgrade"

# The relay dropping the connection after a second of audio, before any text.
tq_service_control '{"route": "/transcribe/stream", "drop_after_bytes": 32000}'
focus_target
dictate 2.5
stopped_at=$SECONDS
check "streaming, connection dropped mid-stream: the no-text failure is shown" wait_for 15 nf_failed_with "$nf_no_stream_text"
check "... within the finish's 5 s" test $((SECONDS - stopped_at)) -le 7
check "... the relay dropped it" grep -q '^GET /transcribe/stream 101 fault=dropped' "$nf_log"
check "... and nothing is inserted" target_is ""
tq_service_control '{"clear": true}'

# The same drop after the relay has sent an interim text: that text is not lost.
tq_service_control '{"interim": "the words heard before the drop"}'
tq_service_control '{"route": "/transcribe/stream", "drop_after_bytes": 32000}'
focus_target
dictate 2.5
check "streaming, dropped after an interim text: that text is inserted" wait_for 15 target_is "the words heard before the drop"
nf_words+=("the words heard before the drop")
tq_service_control '{"clear": true}'
nf_after "streaming, connection dropped mid-stream" "after the dropped stream"

# The relay that stops reading after the first chunk, its connection kept open: the audio that no
# longer fits into the buffers between the two holds the program's send; the recording ends without
# text within the finish's 5 s, and the send is given up 10 s after it last made progress, with the
# connection closed (the relay, reading again once the fault is lifted, finds it ended).
tq_service_control '{"route": "/transcribe/stream", "stop_reading_after_bytes": 6400}'
focus_target
dictate 5
stopped_at=$SECONDS
check "streaming, relay stops reading: the no-text failure is shown" wait_for 15 nf_failed_with "$nf_no_stream_text"
check "... within the finish's 5 s" test $((SECONDS - stopped_at)) -le 7
nf_send_given_up() { grep -q 'Streaming session error: Failed to send audio chunk: The socket was closed due to a timeout' "$nf/program.stderr"; }
check "... the send is given up" wait_for 30 nf_send_given_up
echo "relay stopped reading: the send was given up $((SECONDS - stopped_at)) s after the stop"
check "... and nothing is inserted" target_is ""
tq_service_control '{"clear": true}'
check "... the program closed the connection" wait_for 10 grep -q '^GET /transcribe/stream 101 fault=stopped-reading dropped' "$nf_log"
nf_after "streaming, relay stopped reading" "after the relay that stopped reading"

# 3. The sign-in service. A start while it is down, with the session kept from before.
choose batch
nf_settings_before=$(nf_settings_now)
ss_stop_program
tq_service_control '{"route": "/auth/v1/token", "status": 503}'
tq_service_control '{"route": "/auth/v1/user", "drop": true}'
started_at=$(date +%s%3N)
ss_start_program
check "sign-in service down at start: the kept session opens the Control Center" wait_for 40 page_text_has "Press Ctrl+Space to speak"
echo "start with the sign-in service down: Control Center after $(( $(date +%s%3N) - started_at )) ms"
check "... without the sign-in screen" page_answers "document.querySelector('input[type=password]') === null" '"value":true'
nf_words=()  # the history lives as long as the page
check "... and a dictation works while it is still down" nf_dictation_works "dictated while the sign-in service is down"
tq_service_control '{"clear": true}'
nf_after "sign-in service down at start" "after the start without the sign-in service"

# Down when the token needs a refresh: tokens now live 20 s, the stored session's expiry is brought
# forward so that the client refreshes it at once, and a dictation picks up the short-lived token.
nf_session_expiry() {  # seconds since the epoch at which the stored session's access token expires
  page_call "(() => { const k = Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k)); return String(JSON.parse(localStorage.getItem(k)).expires_at); })()" |
    sed -nE 's/.*"value":"([0-9]+)".*/\1/p'
}
tq_service_control '{"token_lifetime": 20}'
page_call "(() => { const k = Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k)); const s = JSON.parse(localStorage.getItem(k)); s.expires_at = Math.floor(Date.now() / 1000) + 30; localStorage.setItem(k, JSON.stringify(s)); return 'moved'; })()" >/dev/null
check "short-lived token: a dictation refreshes the session" nf_dictation_works "dictated with a short-lived token"
refreshes() { grep -c '^POST /auth/v1/token 200 grant=refresh_token' "$nf_log"; }
check "... through the sign-in service" test "$(refreshes)" -ge 1
tq_service_control '{"route": "/auth/v1/token", "drop": true}'
expires=$(nf_session_expiry)
nf_past() { [ "$(date +%s)" -gt "$1" ]; }
check "sign-in service down at a refresh: the stored token runs out" wait_for 60 nf_past "${expires:-0}"
focus_target
pressed_at=$SECONDS
nf_press
check "... a dictation then says the sign-in service cannot be reached" wait_for 40 nf_failed_with "Not authenticated — the sign-in service cannot be reached; try again in a minute"
echo "sign-in service down at a refresh: the start failed after $((SECONDS - pressed_at)) s"
check "... and inserts nothing" target_is ""
check "... the session is kept (no sign-in screen)" page_answers "document.querySelector('input[type=password]') === null" '"value":true'
# Back again: the sign-in client retries a failed refresh only after a pause of its own, so a start
# may still fail for a while; each attempt is one press, as a user would try again.
wait_for 10 dictation_state_is idle
tq_service_control '{"clear": true}'
back_at=$SECONDS
tq_service_control '{"transcript": "the first words once the sign-in service is back"}'
ss_speak
page_call "$levels_reset" >/dev/null
check "sign-in service back: a recording starts again" wait_for 100 start_attempt 40
echo "sign-in service back: a recording started after $((SECONDS - back_at)) s"
record_for 1.5
nf_press
ss_stop_speaking
check "... and its words arrive" wait_for 40 target_is "the first words once the sign-in service is back"
nf_words+=("the first words once the sign-in service is back")
nf_after "sign-in service down at a refresh" "after the sign-in service came back"

tq_check_no_secrets
tq_session_close
