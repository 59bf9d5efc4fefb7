# Global shortcuts in the whole program (sourced by tests/e2e/run): the page registers a shortcut
# with a channel of its own, xdotool presses it on the X server, and the page's handler sees Pressed
# then Released. With TQ_E2E_MEASURE=1 it also prints the press-to-handler latency (median of 20)
# and the program's CPU time over 10 idle seconds with shortcuts registered.

shortcut_register() {  # TEXT...: registers the texts with a channel that logs into window.__tqKeys
  local list
  list=$(printf '"%s",' "$@"); list="[${list%,}]"
  echo "(() => {
    const T = window.__TALLOWQUILL__;
    window.__tqKeys = window.__tqKeys || [];
    const channel = new T.Channel();
    channel.onmessage = (m) => window.__tqKeys.push({ ...m, at: performance.timeOrigin + performance.now() });
    return T.invoke('plugin:global-shortcut|register', { shortcuts: $list, handler: channel })
      .then(v => 'resolved:' + JSON.stringify(v), e => 'rejected:' + e);
  })()"
}
shortcut_states() { echo "JSON.stringify((window.__tqKeys || []).map(k => k.shortcut + ' ' + k.state))"; }

check "the page registers a global shortcut with its channel" \
  page_answers "$(shortcut_register 'Ctrl+Shift+F11')" '"value":"resolved:null"'
# No modifier may be left held by an earlier step (xdotool can leave one after a window manager's chord).
xdotool keyup Alt_L Alt_R Control_L Control_R Shift_L Shift_R Super_L Super_R
xdotool key ctrl+shift+F11
# The page's start-up work may still keep a slow machine busy: the events may take a while.
check "a press reaches the page's handler as Pressed then Released" \
  wait_for 30 page_answers "$(shortcut_states)" '"value":"\[\\"Ctrl\+Shift\+F11 Pressed\\",\\"Ctrl\+Shift\+F11 Released\\"\]"'
echo "events seen: $(page_call "$(shortcut_states)" | grep -o '"value":.*' | cut -c1-300)"
check "registering it twice is refused" \
  page_answers "$(shortcut_register 'ctrl+shift+f11')" '"value":"rejected:Shortcut \\"ctrl\+shift\+f11\\" is already registered"'
check "an unreadable shortcut is refused with a text naming it" \
  page_answers "$(shortcut_register 'Ctrl+Nope')" '"value":"rejected:Invalid shortcut \\"Ctrl\+Nope\\": unknown key \\"Nope\\""'
check "a combination the window manager holds is refused" \
  page_answers "$(shortcut_register 'Alt+Tab')" '"value":"rejected:Cannot register shortcut \\"Alt\+Tab\\": another program'
check "the page may not ask whether a shortcut is registered" \
  page_answers "$(settle '"plugin:global-shortcut|is_registered", {shortcut: "Ctrl+Shift+F11"}')" '"value":"rejected:'

if [ "${TQ_E2E_MEASURE:-0}" = 1 ]; then
  page_call "window.__tqKeys = []; 'cleared'" >/dev/null
  sent=()
  for _ in $(seq 20); do
    sent+=("$(date +%s%N)")
    xdotool key ctrl+shift+F11
    sleep 0.15
  done
  sleep 0.5
  pressed=$(page_call "JSON.stringify(window.__tqKeys.filter(k => k.state === 'Pressed').map(k => k.at))")
  node -e '
    const ms = (list) => list.split(" ").map(n => Number(BigInt(n) / 1000n) / 1000);
    const sent = ms(process.argv[1]);
    const got = JSON.parse(JSON.parse(process.argv[2]).value);
    if (got.length !== sent.length) { console.log(`shortcut latency: ${got.length} of ${sent.length} presses arrived`); process.exit(0); }
    const median = (d) => d.sort((a, b) => a - b)[10].toFixed(1);
    // From the start of the xdotool process: its own start-up is part of the figure.
    console.log(`shortcut press to page handler, median of 20: ${median(got.map((t, i) => t - sent[i]))} ms from xdotool start`);
  ' "${sent[*]}" "$pressed"
  ticks() { awk '{print $14 + $15}' "$1"; }
  shortcut_task=$(grep -lx tq-shortcuts /proc/$app_pid/task/*/comm | head -1)
  shortcut_task=${shortcut_task%/comm}
  sleep 2
  before=$(ticks /proc/$app_pid/stat); thread_before=$(ticks "$shortcut_task/stat")
  sleep 10
  after=$(ticks /proc/$app_pid/stat); thread_after=$(ticks "$shortcut_task/stat")
  echo "CPU over 10 idle s with shortcuts registered ($(getconf CLK_TCK) ticks/s): shortcut thread" \
    "$((thread_after - thread_before)) ticks, whole program process $((after - before)) ticks"
fi

# A page that reloads registers its shortcuts anew: those of its earlier document give way.
page_call "setTimeout(() => location.reload(), 100); 'reloading'" >/dev/null
sleep 1
check "a reloaded page registers the shortcut of its earlier document anew" \
  wait_for 20 page_answers "$(shortcut_register 'Ctrl+Shift+F11')" '"value":"resolved:null"'
xdotool keyup Alt_L Alt_R Control_L Control_R Shift_L Shift_R Super_L Super_R
xdotool key ctrl+shift+F11
check "... and the press reaches the reloaded page" \
  wait_for 30 page_answers "$(shortcut_states)" '"value":"\[\\"Ctrl\+Shift\+F11 Pressed\\",\\"Ctrl\+Shift\+F11 Released\\"\]"'
echo "events seen after the reload: $(page_call "$(shortcut_states)" | grep -o '"value":.*' | cut -c1-300)"

page_call "window.__TALLOWQUILL__.invoke('plugin:global-shortcut|unregister', {shortcuts: ['Ctrl+Shift+F11']})
  .then(() => { window.__tqKeys = []; return 'ok'; })" >/dev/null
sleep 0.3
xdotool key ctrl+shift+F11
sleep 0.5
check "after unregister a press reaches the page no more" page_answers "$(shortcut_states)" '"value":"\[\]"'
