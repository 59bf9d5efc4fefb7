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

kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=""
