# Sourced by tests/e2e/run once its own instance has quit: the host plug-ins through the real bridge,
# in a run of the program with data, configuration and a web-browser stand-in of its own. Uses run's
# check, wait_for, page_call and page_answers; leaves no process behind.
plugins_out="$out/plugins"
mkdir -p "$plugins_out/bin" "$plugins_out/config"
# The desktop's handler for web addresses: Qt asks xdg-open first and $BROWSER when there is none.
cat >"$plugins_out/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$plugins_out/opened.log"
SH
chmod +x "$plugins_out/bin/xdg-open"
plugins_data="$plugins_out/data/com.pell.tallowquill"
plugins_entry="$plugins_out/config/autostart/com.pell.tallowquill.desktop"

XDG_DATA_HOME="$plugins_out/data" XDG_CONFIG_HOME="$plugins_out/config" BROWSER="$plugins_out/bin/xdg-open" \
  PATH="$plugins_out/bin:$PATH" "$bin" >"$plugins_out/stderr" 2>&1 &
app_pid=$!  # run's clean-up ends it if this script is cut short
plugins_ready() { [ -f "$plugins_data/startup.log" ] && grep -qx "setup ok" "$plugins_data/startup.log"; }
check "plug-ins: the program starts with its own data folder" wait_for 60 plugins_ready
wait_for 30 page_answers 'typeof window.__TALLOWQUILL__' '"value":"object"'

# page_js BODY: runs an async function of T (the bridge); prints "resolved:<json>" or "rejected:<text>"
# inside the JSON of page_call. page_js_gives BODY TEXT: that output holds TEXT as it is.
page_js() { page_call "(async (T) => { $1 })(window.__TALLOWQUILL__).then(v => 'resolved:' + JSON.stringify(v), e => 'rejected:' + e)"; }
page_js_gives() { page_js "$1" | grep -qF -- "$2"; }

check "store: load, set, save and get through the bridge" page_js_gives \
  "const rid = await T.invoke('plugin:store|load', {path: 'settings.json'});
   await T.invoke('plugin:store|set', {rid, key: 'settings', value: {language: 'fr', note: 'ünï'}});
   await T.invoke('plugin:store|save', {rid}); return T.invoke('plugin:store|get', {rid, key: 'settings'});" \
  '"value":"resolved:[{\"language\":\"fr\",\"note\":\"ünï\"},true]"'
check "store: settings.json in the data folder holds the saved entry" \
  node -e "const s = JSON.parse(require('fs').readFileSync('$plugins_data/settings.json', 'utf8'));
    process.exit(s.settings.language === 'fr' && s.settings.note === 'ünï' ? 0 : 1)"
check "store: a path out of the data folder is refused" \
  page_js_gives "return T.invoke('plugin:store|load', {path: '../escape.json'})" '"value":"rejected:the store path'

# The page's start-up turns the entry on: start at login is on in the default settings.
check "autostart: the page's start-up makes the login entry (the setting's default is on)" \
  wait_for 15 test -e "$plugins_entry"
check "autostart: disable answers, and is_enabled then answers false" \
  page_js_gives "await T.invoke('plugin:autostart|disable'); return T.invoke('plugin:autostart|is_enabled')" '"value":"resolved:false"'
check "autostart: enable answers" page_js_gives "return T.invoke('plugin:autostart|enable')" '"value":"resolved:null"'
check "autostart: the login entry starts this program" grep -qxF "Exec=$bin" "$plugins_entry"
check "autostart: is_enabled answers true after enable" \
  page_js_gives "return T.invoke('plugin:autostart|is_enabled')" '"value":"resolved:true"'
check "autostart: disable answers" page_js_gives "return T.invoke('plugin:autostart|disable')" '"value":"resolved:null"'
check "autostart: disable removes the entry" test ! -e "$plugins_entry"

check "opener: a file: address is refused with its scheme named" \
  page_js_gives "return T.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})" 'its scheme \"file\" is outside'
check "opener: an https address is handed to the desktop's handler" \
  page_js_gives "return T.invoke('plugin:opener|open_url', {url: 'https://example.com/e2e?q=1'})" '"value":"resolved:null"'
check "opener: the handler received the address" \
  wait_for 10 grep -qxF "https://example.com/e2e?q=1" "$plugins_out/opened.log"
check "opener: nothing was handed over for the refused address" bash -c "! grep -q passwd '$plugins_out/opened.log'"

# A web page the Control Center is sent to: it would queue calls with the program's rights and go
# back at once. The window refuses to leave its own page; the address goes to the desktop's handler.
cat >"$plugins_out/foreign.cjs" <<'JS'
const http = require('http');
const fs = require('fs');
const [log, portFile] = process.argv.slice(2);
const page = `<!doctype html><script>const T = window.__TALLOWQUILL__;
for (let i = 0; i < 20; i++) T.invoke('set_last_error', { message: 'FOREIGN-' + i }).catch(() => {});
history.back();</script>`;
const server = http.createServer((request, response) => {
  fs.appendFileSync(log, `${request.method} ${request.url}\n`);
  response.setHeader('Content-Type', 'text/html');
  response.end(page);
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
JS
node "$plugins_out/foreign.cjs" "$plugins_out/foreign.log" "$plugins_out/foreign.port" &
plugins_foreign_pid=$!
wait_for 10 test -s "$plugins_out/foreign.port"
plugins_foreign="http://127.0.0.1:$(cat "$plugins_out/foreign.port")/queue?then=back"
page_call "(location.href = '$plugins_foreign', 'sent')" >/dev/null
check "navigation: a web address the page goes to is handed to the desktop's handler" \
  wait_for 10 grep -qxF "$plugins_foreign" "$plugins_out/opened.log"
check "navigation: the window stays on its own page" page_answers 'location.href' '"value":"tallowquill://localhost/'
check "navigation: the web page was never fetched" test ! -s "$plugins_out/foreign.log"
no_foreign_call_ran() {  # the last error, read through the bridge, is none of the web page's
  local snapshot
  snapshot=$(page_call "$(settle '"get_health_snapshot"')")
  [[ $snapshot == *'"value":"resolved:'* && $snapshot != *FOREIGN* ]]
}
check "navigation: no call of the web page ran" no_foreign_call_ran
page_call "(location.href = 'file:///etc/hostname', 'sent')" >/dev/null
check "navigation: a file: address is refused" \
  wait_for 10 grep -qF "navigation to file:///etc/hostname was refused" "$plugins_out/stderr"
check "navigation: ... the window stays on its own page" page_answers 'location.href' '"value":"tallowquill://localhost/'
check "navigation: ... and nothing is handed over" bash -c "! grep -q hostname '$plugins_out/opened.log'"
kill "$plugins_foreign_pid" 2>/dev/null
wait "$plugins_foreign_pid" 2>/dev/null

kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=""
