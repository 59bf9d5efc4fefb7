# A sign-in session of another shape, under the whole program (sourced by tests/e2e/run): the
# session that the sign-in library keeps in the web profile gets a user whose e-mail is an object, as
# a sign-in service might answer it. After a restart the Control Center comes up on that kept session,
# drawn with its sidebar, which reads "Signed in" in place of an e-mail, and the record shortcut
# dictates into another program's window.
source "$root/tests/e2e/session.sh"
tq_session_open session-shape

sh_session_key="Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k))"
sh_email_kind() {  # the kind of the e-mail in the kept session ("none" without a session)
  page_value "(() => { const k = $sh_session_key; return k ? typeof JSON.parse(localStorage.getItem(k)).user?.email : 'none'; })()"
}
sh_object_email() {
  page_answers "(() => {
    const k = $sh_session_key;
    const s = JSON.parse(localStorage.getItem(k));
    s.user.email = { address: s.user.email, verified: true };
    localStorage.setItem(k, JSON.stringify(s));
    return 'changed';
  })()" '"value":"changed"'
}
sh_footer() { page_value "document.querySelector('nav.sidebar .sidebar__email')?.textContent ?? 'no sidebar'"; }
sh_footer_is() { [ "$(sh_footer)" = "$1" ]; }
sh_window_drawn() {  # the Control Center's pixels hold text, not one flat colour
  local w
  w=$(main_window) && [ -n "$w" ] || return 1
  import -window "$w" "$ss/window.png" 2>/dev/null || return 1
  (($(convert "$ss/window.png" -format %k info: 2>/dev/null || echo 0) > 100))
}

ss_start_program
tq_sign_in
check "session shape: signed in, the sidebar shows the e-mail" wait_for 20 sh_footer_is "$TQ_TEST_EMAIL"
check "session shape: the kept session's e-mail becomes an object" sh_object_email
sleep 1  # the web profile writes its storage to disk
ss_stop_program

ss_start_program
check "session shape: after a restart the layout shows, on the kept session" \
  wait_for 20 page_text_has "Press Ctrl+Space to speak"
check "... whose e-mail is still an object" test "$(sh_email_kind)" = object
check "... and the sidebar reads Signed in" sh_footer_is "Signed in"
check "... with no piece failed" page_answers "document.querySelectorAll('[role=alert]').length" '"value":0'
check "... and the status strip says Hotkeys: Active" wait_for 10 page_text_has "Hotkeys: Active"
check "session shape: the window is drawn with its sidebar, not blank" sh_window_drawn
ss_open_target "Shape target"
focus_target
dictate 2
check "session shape: the record shortcut dictates into another program's window" \
  wait_for 30 target_is "$TQ_TEST_TRANSCRIPT"

tq_check_no_secrets
tq_session_close
trap cleanup EXIT
