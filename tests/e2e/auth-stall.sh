# The sign-in service holding its connections open (sourced by tests/e2e/run): it reads each request
# and answers nothing until the test lifts the stall. A stop whose token refresh is held ends the
# recording within the page's time limit (the popup gone, the tray icon idle, the microphone's stream
# closed), a press meanwhile on the local engine leaves the page and the microphone agreeing, and a
# local dictation then delivers its text; a press whose refresh is held ends within the limit with a
# text, and the next press starts a recording; a program started with a stored session that needs a
# refresh shows a screen within the limit, not a blank window; once the service answers again, the
# session comes back and a dictation works without a restart.
# Prints for the record how long each held step took to end and how long the recovery took.

source "$root/tests/e2e/session.sh"
tq_session_open auth-stall
as=$ss
as_log=$as/services.log
as_limit=10  # the page's time limit on one session lookup or refresh, in seconds
as_slack=5   # the failure's way to the screen, and this script's polling
# The local engine's model, for a press that needs no sign-in.
cp "$root/build/test-models/ggml-base.en.synthetic.bin" "$as/data/com.pell.tallowquill/models/ggml-base.en.bin"
as_unreachable="Not authenticated — the sign-in service cannot be reached; try again in a minute"
ss_start_program
tq_sign_in
check "auth stall: signed in" wait_for 20 page_text_has "Press Ctrl+Space to speak"
ss_open_target "Stall target"
choose_engine batch

as_now_ms() { date +%s%3N; }
as_took() {  # WHAT START_MS FAILED_BEFORE: the time since START_MS, when the check just made passed
  if [ "$failed" = "$3" ]; then echo "$1 after $(($(as_now_ms) - $2)) ms"; else echo "$1: not within the limit"; fi
}
as_window() {  # KIND: the program's viewable popup (300 x 86) or tray icon (below 64 x 64)
  local w
  for w in $(xdotool search --classname '^tallowquill$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$1" = popup ] && ((WIDTH == 300 && HEIGHT == 86)); then echo "$w"; return; fi
    if [ "$1" = icon ] && ((WIDTH < 64 && HEIGHT < 64)); then echo "$w"; return; fi
  done
}
as_popup_shown() { [ -n "$(as_window popup)" ]; }
as_popup_gone() { [ -z "$(as_window popup)" ]; }
as_tray_shot() { import -window "$(as_window icon)" "$1" 2>/dev/null; }
as_tray_differs_from() {  # PNG: the tray icon's pixels now differ from that picture's
  as_tray_shot "$as/tray-now.png" || return 1
  [ "$(compare -metric AE "$as/tray-now.png" "$1" null: 2>&1 | awk '{print $1}')" != 0 ]
}
as_tray_looks_like() { ! as_tray_differs_from "$1" && [ -s "$as/tray-now.png" ]; }
as_mic_streams() {  # the program's capture streams (the fake microphone's own remapping has one too)
  pactl list source-outputs 2>/dev/null | grep -c "application.process.id = \"$app_pid\""
}
as_mic_open() { (($(as_mic_streams) > 0)); }
as_mic_closed() { (($(as_mic_streams) == 0)); }
as_stored_session() {  # FIELD: that field of the sign-in library's stored session
  page_call "(() => { const k = Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k)); return String(k && JSON.parse(localStorage.getItem(k)).$1); })()" |
    sed -nE 's/.*"value":"([^"]*)".*/\1/p'
}
as_expire_session() {  # the stored access token's expiry put in the past: the next lookup refreshes it
  page_answers "(() => { const k = Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k)); const s = JSON.parse(localStorage.getItem(k)); s.expires_at = Math.floor(Date.now() / 1000) - 5; localStorage.setItem(k, JSON.stringify(s)); return 'expired'; })()" '"value":"expired"'
}
as_session_expired() { [ "$(as_stored_session expires_at)" -lt "$(date +%s)" ] 2>/dev/null; }
as_held_refreshes() { grep -c '^POST /auth/v1/token 503 fault=stalled' "$as_log"; }

# The idle tray icon, before any recording, and what a running recording shows.
as_tray_shot "$as/tray-idle.png"
check "auth stall: the tray icon can be captured" test -s "$as/tray-idle.png"
check "auth stall: no capture stream of the program's while idle" as_mic_closed
focus_target
ss_speak
xdotool key ctrl+space
check "stop at a held refresh: first a recording runs" wait_for 20 dictation_state_is recording
check "... with the popup up" wait_for 5 as_popup_shown
check "... the tray icon showing it" wait_for 5 as_tray_differs_from "$as/tray-idle.png"
check "... and the microphone's stream open" wait_for 5 as_mic_open

# 1. A stop whose token refresh is held: the recording ends all the same, with the failure shown.
# Meanwhile the user switches to the local engine, which needs no token, and presses again: that
# press is dropped (a recording started now would be the one the stop's own end then closes), so
# afterwards the page and the microphone agree that nothing records.
tq_service_control '{"route": "/auth/v1/token", "stall": true}'
check "... the stored session then needs a refresh" as_expire_session
sleep 1
stopped_at=$(as_now_ms)
xdotool key ctrl+space
choose_engine local
check "stop at a held refresh: a press on the local engine while the stop still waits" dictation_state_is transcribing
xdotool key ctrl+space
as_failed=$failed
check "stop at a held refresh: ends within the limit with a text" \
  wait_for $((as_limit + as_slack)) shows_error "Error: $as_unreachable"
as_took "stop at a held refresh: the failure shown" "$stopped_at" "$as_failed"
import -window root "$out/auth-stall-stop.png" 2>/dev/null
check "... the microphone's stream closed" wait_for 3 as_mic_closed
check "... the tray icon idle" wait_for 3 as_tray_looks_like "$as/tray-idle.png"
check "... no popup (the failure's own goes after its moment)" wait_for 5 as_popup_gone
ss_stop_speaking
check "... nothing inserted" target_is ""
check "... and the session kept (no sign-in screen)" page_answers "document.querySelector('input[type=password]') === null" '"value":true'
as_nothing_records() { ! dictation_state_is recording && as_mic_closed; }
check "... the page and the microphone agree that nothing records" as_nothing_records
# The local engine works all the same while the sign-in service still holds: by the shortcut, its
# text arrives.
focus_target
dictate 2
check "... a local dictation by shortcut then delivers its text" wait_for 90 target_is "$ss_local_sentence"
choose_engine batch

# 2. A press whose token refresh is held (the refresh above still is): a text within the limit.
focus_target
pressed_at=$(as_now_ms)
xdotool key ctrl+space
as_failed=$failed
check "press at a held refresh: ends within the limit with a text" \
  wait_for $((as_limit + as_slack)) shows_error "$as_unreachable"
as_took "press at a held refresh: the failure shown" "$pressed_at" "$as_failed"
import -window root "$out/auth-stall-press.png" 2>/dev/null
check "... no recording runs" as_mic_closed
# The next press works, the service still holding: the local engine needs no sign-in. Escape ends
# its recording (a local transcription takes long on a busy machine and shows nothing more here).
choose_engine local
focus_target
xdotool key ctrl+space
check "... the next press starts a recording" wait_for 10 dictation_state_is recording
check "... with the microphone's stream open" wait_for 5 as_mic_open
xdotool key Escape
check "... which Escape ends" wait_for 5 as_mic_closed
choose_engine batch

# 3. A start of the program with the stored session needing a refresh and the service holding: the
# first lookup ends at the limit and the window shows a screen (the sign-in screen, as for a failed
# lookup) instead of staying blank.
tq_service_control '{"route": "/auth/v1/user", "stall": true}'
check "restart at a held refresh: the stored session still needs a refresh" as_session_expired
ss_stop_program
started_at=$(as_now_ms)
ss_start_program
loaded_at=$(as_now_ms)
as_screen_shown() {
  page_answers "document.querySelector('input[type=password]') !== null || document.body.innerText.includes('Press Ctrl+Space to speak')" '"value":true'
}
as_failed=$failed
check "restart at a held refresh: the window shows within the limit of the page's start" \
  wait_for $((as_limit + as_slack)) as_screen_shown
as_took "restart at a held refresh: a screen shown, from the page's load" "$loaded_at" "$as_failed"
as_took "restart at a held refresh: a screen shown, from the program's start" "$started_at" "$as_failed"
echo "restart at a held refresh: the window shows $(page_call "document.querySelector('input[type=password]') ? 'the sign-in screen' : document.body.innerText.includes('Press Ctrl+Space to speak') ? 'the Control Center' : 'no screen'" | sed -nE 's/.*"value":"([^"]*)".*/\1/p')"
import -window root "$out/auth-stall-restart.png" 2>/dev/null

# 4. The service answers again: the held requests are let go, the library's refresh goes through and
# the session comes back by itself; a dictation then works in the same run.
as_pid_before=$app_pid
tq_service_control '{"clear": true}'
lifted_at=$SECONDS
check "the held requests were held, not answered" test "$(as_held_refreshes)" -ge 1
check "service answering again: the session comes back without a restart" \
  wait_for 90 page_text_has "Press Ctrl+Space to speak"
echo "service answering again: the Control Center back after $((SECONDS - lifted_at)) s"
as_start_attempt() { focus_target; start_attempt $((as_limit + as_slack)); }
tq_service_control '{"transcript": "the words once the sign-in service answers again"}'
ss_speak
check "... a recording starts" wait_for 60 as_start_attempt
echo "service answering again: a recording started after $((SECONDS - lifted_at)) s"
sleep 1.5
xdotool key ctrl+space
ss_stop_speaking
check "... and its words arrive" wait_for 30 target_is "the words once the sign-in service answers again"
check "... in the same run of the program" test "$app_pid" = "$as_pid_before" -a -n "$app_pid"
check "... with a refreshed session" test "$(grep -c '^POST /auth/v1/token 200 grant=refresh_token' "$as_log")" -ge 1

tq_check_no_secrets
tq_session_close
