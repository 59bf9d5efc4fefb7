# Sourced by scenarios of a signed-in session (tests/e2e/session.sh): checks that the session's
# secrets appear in none of the files the program and the services write.
#
#   tq_check_no_secrets   reads the access and refresh tokens from the page's sign-in storage, then
#                         scans standard error, startup.log, settings.json, the downloads, the
#                         services' request log, /tmp dumps and the web profile (its own storage of
#                         the page excepted) for them and for the test password.

tq_session_secrets() {  # prints the access token, then the refresh token, one per line
  page_call "(() => { const k = Object.keys(localStorage).find(k => /^sb-.*-auth-token\$/.test(k)); const s = k && JSON.parse(localStorage.getItem(k)); return s ? s.access_token + ' ' + s.refresh_token : ''; })()" |
    sed -nE 's/.*"value":"([^" ]+) ([^"]+)".*/\1\n\2/p'
}

tq_check_no_secrets() {
  local secrets=() found="" secret
  mapfile -t secrets < <(tq_session_secrets)
  check "${ss##*/}: the session's tokens can be read for the scan" test "${#secrets[@]}" = 2
  secrets+=("$TQ_TEST_PASSWORD")
  local places=("$ss/program.stderr" "$ss/services.log" "$ss/data" "$ss/home")
  for secret in "${secrets[@]}"; do
    [ -n "$secret" ] || continue
    found+=$(grep -r -a -l -F --exclude-dir='Local Storage' --exclude-dir='Session Storage' -e "$secret" \
      "${places[@]}" /tmp/tq_failed_local.pcm 2>/dev/null)
  done
  [ -z "$found" ] || echo "secrets found in: $found"
  check "${ss##*/}: no token or password in standard error, logs, settings, downloads, dumps or the web profile" test -z "$found"
}
