# The Control Center as a signed-in user sees it (sourced by tests/e2e/run): the layout and every
# sidebar tab on the 1280 x 800 screen (screenshots in $out/control-center/*.png, a few pixels
# checked), a record shortcut captured in the Settings tab and then used, the local model downloaded
# from a paced loopback file host with its progress bar, an update found, downloaded and refused for
# its signature with nothing installed, start at login switched off and on, and at the end an update
# installed over a copy of the program while "Check for updates" is clicked during its download.
# Prints for the record: window shown to layout painted, the page's script heap and the process
# tree's PSS on each tab.

source "$root/tests/e2e/session.sh"
tq_session_open control-center
cc=$ss
cc_settings=$cc/data/com.pell.tallowquill/settings.json
cc_autostart=$cc/home/.config/autostart/com.pell.tallowquill.desktop

# The model host, which is the update host as well: one paced loopback file host whose certificate
# joins the test build's extra certificate authority. Its files are read at each request, so the
# update answers below can change while the program runs.
cc_files=$cc/files
mkdir -p "$cc_files"
cc_update_path=/tallowquill/update/linux/x86_64/0.1.92
cc_package_path=/tallowquill/packages/tallowquill-0.2.0
"$root/build/tests/fakes/tq_file_host" --port "${TQ_MODEL_HOST##*:}" --append-cert "$TQ_TEST_CA_FILE" \
  --rate 25000000 --log "$cc/files.log" \
  --serve "/ravelmoor/whisper.cpp/resolve/main/ggml-base.en.bin=$root/build/test-models/ggml-base.en.synthetic.bin" \
  --serve "$cc_update_path=$cc_files/manifest.json" --serve "$cc_package_path=$cc_files/package" \
  >"$cc/files.ports" 2>"$cc/files.stderr" &
ss_pids+=($!)
wait_for 10 grep -q '^listening' "$cc/files.ports" || echo "the file host did not start: $(cat "$cc/files.stderr")" >&2

# An update 0.2.0 whose package is signed with the test build's update key (tests/e2e/keys).
head -c 65536 /dev/urandom >"$cc_files/package"
minisign -S -s "$root/tests/e2e/keys/update-test.key" -m "$cc_files/package" -x "$cc_files/package.minisig" \
  -t "tallowquill 0.2.0 test package" >/dev/null
cc_manifest() {  # writes the manifest for the package as it is now
  printf '{"version":"0.2.0","notes":"Test update","pub_date":"2025-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"%s%s","signature":"%s"}}}' \
    "$TQ_UPDATE_HOST" "$cc_package_path" "$(base64 -w0 "$cc_files/package.minisig")" >"$cc_files/manifest.json"
}
cc_manifest
cc_bin_sum=$(sha256sum "$bin" | cut -d' ' -f1)

cc_shown_ms=""
cc_start() {  # starts the program and notes when its window shows (looked for every 20 ms)
  rm -f "$cc/shown_ms"
  (
    end=$((SECONDS + 30))
    until [ -n "$(main_window)" ] || ((SECONDS >= end)); do sleep 0.02; done
    date +%s%3N >"$cc/shown_ms"
  ) &
  local watcher=$!
  ss_start_program
  wait "$watcher"
  cc_shown_ms=$(cat "$cc/shown_ms")
}
cc_start
tq_sign_in
check "control center: signing in opens the layout" wait_for 20 page_answers "document.querySelector('nav.sidebar') !== null" '"value":true'
xdotool windowactivate --sync "$(main_window)" 2>/dev/null

# Pixels relative to the window: "r,g,b" of the screen at window X + $1, window Y + $2.
cc_window_origin() {  # the top left of the window's client area on the screen
  local info
  info=$(xwininfo -id "$(main_window)")
  cc_wx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  cc_wy=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
}
pixel() {
  import -window root -crop "1x1+$((cc_wx + $1))+$((cc_wy + $2))" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p'
}
pixel_near() {  # X Y R G B [TOLERANCE]: each channel within the tolerance
  local got r g b
  got=$(pixel "$1" "$2")
  IFS=, read -r r g b <<<"$got"
  [ -n "$r" ] || return 1
  local t=${6:-12}
  ((r >= $3 - t && r <= $3 + t && g >= $4 - t && g <= $4 + t && b >= $5 - t && b <= $5 + t)) ||
    { echo "  pixel at +$1+$2 is $got, expected about $3,$4,$5" >&2; return 1; }
}
# Where an element is on the screen: "x y" of its centre, relative to the window.
element_at() {
  page_call "(() => { const r = $1.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()" |
    sed -n 's/.*"value":"\([0-9]*\) \([0-9]*\)".*/\1 \2/p'
}
cc_nav_item() { echo "[...document.querySelectorAll('nav.sidebar button')].find(b => b.textContent.trim() === '$1')"; }

descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
tree_pss_mib() {
  local p kb=0
  for p in $app_pid $(descendants "$app_pid"); do
    kb=$((kb + $(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)))
  done
  echo $((kb / 1024))
}
js_heap_mib() {
  page_call 'performance.memory.usedJSHeapSize' | sed -n 's/.*"value":\([0-9]*\).*/\1/p' | awk '{printf "%.1f", $1 / 1048576}'
}

# Every tab, in the sidebar's order: the item turns active and its view shows its heading.
cc_tabs=("Usage|Usage" "Settings|Settings" "Audio|Audio" "Transcription|Transcription" "Dictionary|Custom vocabulary"
  "Paste Prefs|Paste Preferences" "History|Recent Transcriptions" "Diagnostics|Diagnostics" "Help & Tips|Help & Tips")
cc_memory=""
cc_tab_faults=""
for entry in "${cc_tabs[@]}"; do
  label=${entry%%|*}
  heading=${entry#*|}
  open_tab "$label"
  if ! wait_for 5 page_answers "document.querySelector('nav.sidebar [aria-current=page]')?.textContent.trim() === '$label' && document.querySelector('.layout__content').innerText.includes('$heading')" '"value":true'; then
    cc_tab_faults="$cc_tab_faults $label"
  fi
  sleep 0.3
  import -window root "$cc/tab-$(tr -c 'A-Za-z\n' - <<<"$label" | tr 'A-Z' 'a-z').png" 2>/dev/null
  cc_memory="$cc_memory  $label: heap $(js_heap_mib) MiB, PSS $(tree_pss_mib) MiB"$'\n'
done
check "control center: each of the nine tabs opens from the sidebar with its own view${cc_tab_faults:+ (not:$cc_tab_faults)}" test -z "$cc_tab_faults"
echo "control center memory by tab (page script heap, process tree PSS):"
printf '%s' "$cc_memory"

# Pixels: the sidebar's background, the active item's violet, the brand dot (grey at idle).
open_tab Settings
sleep 0.3
cc_window_origin
read -r cc_item_x cc_item_y <<<"$(element_at "$(cc_nav_item Settings)")"
read -r cc_dot_x cc_dot_y <<<"$(element_at "document.querySelector('.sidebar__dot')")"
check "control center: the sidebar is its dark panel colour" pixel_near 12 400 15 15 20 8
check "control center: the active sidebar item is violet" pixel_near $((cc_item_x + 80)) "$cc_item_y" 40 30 70 16
check "control center: the brand dot is grey at idle" pixel_near "$cc_dot_x" "$cc_dot_y" 65 65 68 16

# The record shortcut captured in the Settings tab, then used.
cc_record_button="document.querySelector('button[aria-label=\"Record hotkey\"]')"
cc_capture() {  # [BUTTON]: a click on a shortcut's capture control (the record one), as a user makes it
  local button=${1:-$cc_record_button} at
  at=$(element_at "$button")
  cc_window_origin
  xdotool mousemove $((cc_wx + ${at% *})) $((cc_wy + ${at#* })) click 1
  wait_for 5 page_answers "$button.textContent" '"value":"Press shortcut\.\.\."'
}
check "control center: a click on the Record hotkey control starts capturing" cc_capture
xdotool key ctrl+space
check "control center: while capturing, the registered chord is captured, not a dictation start" \
  wait_for 5 page_answers "$cc_record_button.getAttribute('aria-pressed') + ' ' + document.querySelector('.session-bar__status').textContent" '"value":"false Press Ctrl\+Space to speak"'
cc_capture
xdotool key ctrl+alt+d
check "control center: the captured chord is stored as the record shortcut" wait_for 5 stored recordHotkey '"Ctrl+Alt+D"'
check "control center: the session bar names the new shortcut" wait_for 5 page_text_has "Press Ctrl+Alt+D to speak"
sleep 0.5  # the page registers the new chord
ss_speak
xdotool key ctrl+alt+d
check "control center: the new shortcut starts a recording" wait_for 5 page_answers "document.querySelector('.session-bar__status').textContent" '"value":"Recording…"'
sleep 0.5
cc_window_origin
check "control center: the brand dot is green while recording" pixel_near "$cc_dot_x" "$cc_dot_y" 0 255 136 40
import -window root "$cc/recording.png" 2>/dev/null
xdotool key ctrl+alt+d
ss_stop_speaking
check "control center: pressed again, it ends the recording" wait_for 10 page_answers "document.querySelector('.session-bar__status').textContent !== 'Recording…'" '"value":true'
xdotool keyup ctrl alt d
# The record chord pressed into the cancel shortcut's field: refused there, and no recording starts.
cc_cancel_button="document.querySelector('button[aria-label=\"Cancel hotkey\"]')"
check "control center: a click on the Cancel hotkey control starts capturing" cc_capture "$cc_cancel_button"
xdotool key ctrl+alt+d
check "control center: a chord the record shortcut holds is refused beside the cancel field" \
  wait_for 5 page_text_has "Already used by the record shortcut"
import -window root "$cc/chord-refused.png" 2>/dev/null
check "control center: the cancel shortcut is kept and nothing records" \
  wait_for 10 page_answers "document.querySelector('.session-bar__status').textContent" '"value":"Press Ctrl\+Alt\+D to speak"'
check "control center: the stored cancel shortcut is unchanged" stored cancelHotkey '"Escape"'

# The update found at start-up (auto-update on): downloaded and ready to install. Its install is not
# pressed: the package is signed with the build's key and would replace this build's program.
check "control center: with auto-update on, the update found at start-up is ready to install" \
  wait_for 10 page_text_has "Version 0.2.0 is ready to install."
# Auto-update off checks again: the host now holds a package that differs from the one signed.
printf 'x' >>"$cc_files/package"
open_tab Settings
page_call "document.querySelector('button[role=switch][aria-label=\"Auto-update\"]').click(); 'clicked'" >/dev/null
check "control center: auto-update off is stored" wait_for 5 stored autoUpdate false
check "control center: with auto-update off, the update found is only available" wait_for 10 page_text_has "Version 0.2.0 is available."
import -window root "$cc/update-available.png" 2>/dev/null
page_call "document.querySelector('.update-banner__button').click(); 'clicked'" >/dev/null
check "control center: Update & Restart ends in the updater's signature error, named as the download's" \
  wait_for 10 page_text_has "Update download failed: the update's signature does not match the package"
import -window root "$cc/update-refused.png" 2>/dev/null
check "control center: the refused package was downloaded from the update host" \
  grep -q "^GET $cc_package_path 200 65537" "$cc/files.log"
check "control center: nothing is installed (the program file is unchanged and still runs)" \
  bash -c "[ \"\$(sha256sum '$bin' | cut -d' ' -f1)\" = '$cc_bin_sum' ] && kill -0 $app_pid"

# Start at login: on by default, so the entry is there; the switch takes it away and back.
cc_autostart_switch="document.querySelector('button[role=switch][aria-label=\"Launch at startup\"]')"
check "control center: start at login is on at start, with its entry" wait_for 5 test -f "$cc_autostart"
page_call "$cc_autostart_switch.click(); 'clicked'" >/dev/null
check "control center: switched off, the start-at-login entry goes" wait_for 5 test ! -e "$cc_autostart"
check "... and launchAtStartup false is stored" wait_for 5 stored launchAtStartup false
page_call "$cc_autostart_switch.click(); 'clicked'" >/dev/null
check "control center: switched on, the entry comes back" wait_for 5 test -f "$cc_autostart"
check "... and launchAtStartup true is stored" wait_for 5 stored launchAtStartup true

# The local model from the paced file host: the bar grows, the strip ends on Ready.
open_tab Transcription
check "control center: the status strip shows the local model not installed" page_text_has "Local model: Not installed"
page_call "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Download Now').click(); 'clicked'" >/dev/null
# Two readings of the bar's width a second apart, taken in the page once the bar shows.
cc_widths=$(page_call "new Promise(done => {
  const width = () => document.querySelector('.speed-mode__bar-fill')?.getBoundingClientRect().width;
  const until = Date.now() + 5000;
  const look = () => width() !== undefined && width() > 0 ? setTimeout(() => { const first = width(); setTimeout(() => done(first + ' ' + (width() ?? -1)), 1000); }, 0)
    : Date.now() < until ? setTimeout(look, 20) : done('-1 -1');
  look();
})" | sed -n 's/.*"value":"\([-0-9.]*\) \([-0-9.]*\)".*/\1 \2/p')
read -r cc_width1 cc_width2 <<<"$cc_widths"
import -window root "$cc/model-download.png" 2>/dev/null
echo "model download bar: ${cc_width1:-none} px, then ${cc_width2:-none} px a second later"
check "control center: the download's progress bar grows" \
  awk -v a="${cc_width1:--1}" -v b="${cc_width2:--1}" 'BEGIN { exit !(a >= 0 && b > a) }'
check "control center: the status strip ends on Local model: Ready" wait_for 20 page_text_has "Local model: Ready"
check "control center: the finished download makes the local engine the active one" wait_for 5 stored transcriptionEngine '"local"'
check "control center: the model file is whole" \
  cmp -s "$root/build/test-models/ggml-base.en.synthetic.bin" "$cc/data/com.pell.tallowquill/models/ggml-base.en.bin"

# For the record: a new start, signed in, from its window shown to the layout painted.
ss_stop_program
cc_start
cc_painted=$(page_call "new Promise(done => { const look = () => document.querySelector('nav.sidebar') ? done(Math.round(performance.timeOrigin + performance.now())) : requestAnimationFrame(look); look(); })" |
  sed -n 's/.*"value":\([0-9]*\).*/\1/p')
check "control center: a new start opens signed in, on the layout" test -n "$cc_painted"
[ -n "$cc_painted" ] && echo "control center: window shown to layout painted: $((cc_painted - cc_shown_ms)) ms"

# An update installed while "Check for updates" is clicked during its download. The program runs from
# a copy, which the install replaces and restarts in the same process. The package is this build's
# program with a line added (a program that still runs), about 100 MB: at the file host's pace its
# download lasts some seconds.
ss_stop_program
cc_program=$cc/program/tallowquill
mkdir -p "$cc/program"
cp "$bin" "$cc_program"
{ cat "$bin"; printf '\ntallowquill 0.2.0 test package\n'; } >"$cc_files/package"
rm -f "$cc_files/package.minisig"
minisign -S -s "$root/tests/e2e/keys/update-test.key" -m "$cc_files/package" -x "$cc_files/package.minisig" \
  -t "tallowquill 0.2.0 test package" >/dev/null
cc_manifest
cc_package_sum=$(sha256sum "$cc_files/package" | cut -d' ' -f1)
cc_package_gets() { grep -c "^GET $cc_package_path 200 $(stat -c %s "$cc_files/package")\$" "$cc/files.log"; }
cc_program_sum() { sha256sum "$cc_program" | cut -d' ' -f1; }
cc_downloads_begun() { [ "$(cc_package_gets)" = "$1" ]; }
cc_program_is_package() { [ "$(cc_program_sum)" = "$cc_package_sum" ]; }
bin=$cc_program ss_start_program
check "control center update: the program run from a copy finds the update" wait_for 20 page_text_has "Version 0.2.0 is available."
cc_loaded=$(page_value "Math.round(performance.timeOrigin)")
page_call "document.querySelector('.update-banner__button').click(); 'clicked'" >/dev/null
wait_for 10 cc_downloads_begun 1
open_tab Settings
cc_check_button="[...document.querySelectorAll('.settings-panel button')].find(b => /^(Check for updates|Checking\\.\\.\\.)\$/.test(b.textContent.trim()))"
check "control center update: Check for updates is clicked" \
  page_answers "(() => { const b = $cc_check_button; b.click(); return b.textContent; })()" '"value":"Checking\.\.\."'
check "... while the package downloads (its download has begun, the program file is unchanged)" \
  test "$(cc_package_gets) $(cc_program_sum)" = "1 $cc_bin_sum"
import -window root "$cc/update-installing.png" 2>/dev/null
cc_restarted() { [ "$(page_value "Math.round(performance.timeOrigin)")" -gt "$cc_loaded" ] 2>/dev/null; }
check "control center update: the install goes ahead: the program file is the package" \
  wait_for 60 cc_program_is_package
check "... and the program restarts from it, in the same process" wait_for 60 cc_restarted
check "... which runs on" kill -0 "$app_pid"
check "... the package was downloaded once" cc_downloads_begun 1
check "... and the build's own program is unchanged" test "$(sha256sum "$bin" | cut -d' ' -f1)" = "$cc_bin_sum"

tq_check_no_secrets
tq_session_close
