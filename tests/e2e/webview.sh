# Sourced by tests/e2e/run (after the first program has ended): what the Control Center page needs
# from its web view, in a fresh start of the program with a home folder of its own. The page reaches
# loopback HTTPS services whose certificate the user trusts in the NSS database of that home, while
# CORS and certificate checks stay on; window.confirm is a real dialog in front; the clipboard takes
# the page's text; a file made in the page lands in the download folder; the online flag is set.

wv=$out/webview
wv_home=$wv/home
mkdir -p "$wv_home/.config"
wv_service=$root/build/tests/fakes/tq_page_service
wv_origin=tallowquill://localhost
wv_pids=()
trap 'kill "${wv_pids[@]}" 2>/dev/null; cleanup' EXIT

# Two services, each with a certificate of its own: the user trusts the first, not the second.
"$wv_service" --origin "$wv_origin" --cert "$wv/trusted.pem" --log "$wv/trusted.log" >"$wv/trusted.port" &
wv_pids+=($!)
"$wv_service" --origin "$wv_origin" --cert "$wv/untrusted.pem" --log "$wv/untrusted.log" >"$wv/untrusted.port" &
wv_pids+=($!)
wait_for 10 test -s "$wv/trusted.port" -a -s "$wv/untrusted.port"
trusted=https://127.0.0.1:$(head -1 "$wv/trusted.port")
untrusted=https://127.0.0.1:$(head -1 "$wv/untrusted.port")
mkdir -p "$wv_home/.pki/nssdb"
certutil -d "sql:$wv_home/.pki/nssdb" -N --empty-password
certutil -d "sql:$wv_home/.pki/nssdb" -A -t "C,," -n tq-test -i "$wv/trusted.pem"

# The download folder as the user set it (xdg-user-dirs); it does not exist yet.
wv_downloads="$wv_home/Saved files"
echo 'XDG_DOWNLOAD_DIR="$HOME/Saved files"' >"$wv_home/.config/user-dirs.dirs"

wv_program=(env "HOME=$wv_home" "XDG_CONFIG_HOME=$wv_home/.config" "XDG_DATA_HOME=$wv/data" "$bin")
"${wv_program[@]}" >"$wv/program.stderr" 2>&1 &
app_pid=$!
wait_for 30 page_answers 'typeof window.__TALLOWQUILL__' '"value":"object"'

# settled EXPRESSION: "resolved:<value>" or "rejected:<error>" of a promise, as a string.
settled() { echo "($1).then(v => 'resolved:' + v, e => 'rejected:' + e)"; }
logged() { grep -qxF "$2" "$wv/$1.log" 2>/dev/null; }

check "the page sees the machine online" page_answers 'navigator.onLine' '"value":true'

check "the page fetches from a service that allows its origin" page_answers \
  "$(settled "fetch('$trusted/cors/hello').then(r => r.json()).then(j => j.path)")" '"value":"resolved:/cors/hello"'
check "the service saw the fetch from the page's origin" logged trusted "GET /cors/hello origin=$wv_origin"

check "a POST with JSON and a bearer token passes the preflight" page_answers \
  "$(settled "fetch('$trusted/cors/format', {method: 'POST', headers: {'Content-Type': 'application/json', Authorization: 'Bearer t0k'}, body: JSON.stringify({text: 'hi'})}).then(r => r.json()).then(j => j.authorization + '|' + j.body)")" \
  '"value":"resolved:Bearer t0k\|\{\\"text\\":\\"hi\\"\}"'
check "the service saw the preflight, then the POST" \
  bash -c "grep -E '^(OPTIONS|POST) /cors/format ' '$wv/trusted.log' | cut -d' ' -f1 | tr '\n' ' ' | grep -qx 'OPTIONS POST '"

check "the page shows an image from the service" page_answers \
  "$(settled "new Promise((ok, fail) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => fail('error'); i.src = '$trusted/pixel.svg'; })")" \
  '"value":"resolved:1"'

check "a service without CORS answers is refused to the page" page_answers \
  "$(settled "fetch('$trusted/plain/secret').then(r => r.text())")" '"value":"rejected:TypeError'
check "... although the request reached it (the refusal is the CORS check)" \
  logged trusted "GET /plain/secret origin=$wv_origin"

check "a service with a certificate the user does not trust is refused" page_answers \
  "$(settled "fetch('$untrusted/cors/hello').then(r => r.text())")" '"value":"rejected:TypeError'
check "... before any request reaches it" bash -c "! grep -q . '$wv/untrusted.log'"

# window.confirm: a dialog in front with OK and Cancel; Return answers OK, Escape Cancel. The first
# question comes while the Control Center is hidden, as it does during a dictation into another
# program.
dialog_window() {  # the program's visible dialog window
  local w
  for w in $(xdotool search --onlyvisible --name '^Tallowquill$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && { echo "$w"; return; }
  done
}
dialog_active() { local d; d=$(dialog_window); [ -n "$d" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$d" ]; }
no_dialog() { [ -z "$(dialog_window)" ]; }
# The page is blocked while a dialog is open, and so is a DevTools call into it: give up in time.
answer_is() { timeout 10 node --experimental-websocket "$root/tests/e2e/devtools.mjs" "$port" 'window.__answer' | grep -q "\"value\":$1"; }
ask() {  # starts a confirm in the page without waiting for it
  page_call "window.__answer = 'pending'; setTimeout(() => { window.__answer = confirm('Apply formatted version to your text field?'); }, 0); 'asked'" >/dev/null
}
# A key left down (a chord to a window that went away before its release) would ride along with
# every later key: let go of them first.
xdotool keyup Alt_L F4
wv_main=$(main_window)
[ -n "$wv_main" ] && xdotool windowactivate --sync "$wv_main" 2>/dev/null && xdotool key alt+F4
xdotool keyup Alt_L F4
wait_for 10 main_hidden
ask
check "confirm shows a dialog that has the focus, with the window hidden" wait_for 10 dialog_active
import -window root "$out/confirm-hidden.png" 2>/dev/null
xdotool key Return
check "Return answers OK: confirm returns true" wait_for 5 answer_is true
check "the dialog is gone after the answer" wait_for 5 no_dialog

"${wv_program[@]}" >/dev/null 2>&1  # a second start shows the Control Center again
wait_for 10 main_shown
ask
check "confirm shows a dialog in front of the Control Center" wait_for 10 dialog_active
import -window root "$out/confirm-shown.png" 2>/dev/null
xdotool key Escape
check "Escape answers Cancel: confirm returns false" wait_for 5 answer_is false
wait_for 5 no_dialog

# The clipboard: the page writes, other programs read it from the X clipboard.
wv_main=$(main_window)
xdotool windowactivate --sync "$wv_main" 2>/dev/null
wv_text='Tallowquill clipboard check – naïve café'
check "navigator.clipboard.writeText succeeds in the page" page_answers \
  "$(settled "navigator.clipboard.writeText('$wv_text').then(() => 'written')")" '"value":"resolved:written"'
check "the X clipboard holds the page's text" bash -c "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = '$wv_text' ]"

# Downloads: a file made in the page, offered by a link with a download name, the link's address
# released at once.
download() {  # NAME CONTENT
  page_call "(() => { const url = URL.createObjectURL(new Blob(['$2'], {type: 'application/json'})); const a = document.createElement('a'); a.href = url; a.download = '$1'; a.click(); URL.revokeObjectURL(url); return 'clicked'; })()" >/dev/null
}
has_content() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
download tallowquill-diagnostics-123.json '{"n":1}'
check "a download lands in the user's download folder under its name, without a prompt" \
  wait_for 10 has_content "$wv_downloads/tallowquill-diagnostics-123.json" '{"n":1}'
download tallowquill-diagnostics-123.json '{"n":2}'
check "the same name again is saved beside it with a number" \
  wait_for 10 has_content "$wv_downloads/tallowquill-diagnostics-123 (1).json" '{"n":2}'
check "... and the first file is kept" has_content "$wv_downloads/tallowquill-diagnostics-123.json" '{"n":1}'
download ../../escaped.json '{"n":3}'
check "a name with folders stays inside the download folder" \
  wait_for 10 bash -c "grep -qxF '{\"n\":3}' \"$wv_downloads\"/*escaped.json 2>/dev/null"
check "... and nothing is written outside it" test ! -e "$wv/escaped.json" -a ! -e "$wv_home/escaped.json"

# Only a file that one of the program's own documents made is saved: a data: address names no maker.
page_call "(() => { const a = document.createElement('a'); a.href = 'data:application/json,{}'; a.download = 'made-elsewhere.json'; a.click(); return 'clicked'; })()" >/dev/null
check "a download that no page of the program made is refused" \
  wait_for 10 grep -q 'download made-elsewhere.json refused' "$wv/program.stderr"
check "... and nothing is saved" bash -c "! ls \"$wv_downloads\" | grep -q made-elsewhere"

# A download folder that cannot be made: the download fails and the program goes on.
touch "$wv/not-a-folder"
echo "XDG_DOWNLOAD_DIR=\"$wv/not-a-folder/Downloads\"" >"$wv_home/.config/user-dirs.dirs"
download tallowquill-diagnostics-456.json '{"n":4}'
check "a download into a folder that cannot be made is reported as failed" \
  wait_for 10 grep -q 'download tallowquill-diagnostics-456.json failed' "$wv/program.stderr"
check "the program keeps answering the page after it" \
  page_answers "$(settle '"plugin:app|version"')" '"value":"resolved:\\"0.1.92\\""'

kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=""
kill "${wv_pids[@]}" 2>/dev/null; wv_pids=()
