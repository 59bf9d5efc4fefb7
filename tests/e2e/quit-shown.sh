# Sourced by tests/e2e/run after its first quit: a new run quits from the tray while the Control
# Center is on screen. The web engine's shutdown then takes the window away, which must not come
# back as an exit request: nothing more is logged after the quit.
runs_before=$(grep -cx 'setup ok' "$log")
another_setup() { [ "$(grep -cx 'setup ok' "$log")" -gt "$runs_before" ]; }
icon_embedded() { [ -n "$(small_window icon)" ]; }
"$bin" >"$out/quit-shown.stderr" 2>&1 &
app_pid=$!
check "a new run starts for the quit with the window shown" wait_for 60 another_setup
check "its Control Center is shown" wait_for 20 main_shown
wait_for 10 icon_embedded
icon=$(small_window icon)
# A right click only opens the menu: the window stays.
[ -n "$icon" ] && xdotool mousemove --window "$icon" 8 12 click 3
check "a right click on the tray icon opens the menu" wait_for 5 menu_open
check "the Control Center is still shown with the menu open" main_shown
import -window root "$out/quit-shown-menu.png" 2>/dev/null
menu=$(small_window menu)
if [ -n "$menu" ]; then
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + 40)) $((Y + 10)) click 1   # "Quit Tallowquill"
fi
check "quit with the window shown ends the program" wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null"
wait "$app_pid"; quit_rc=$?
app_pid=""
check "quit with the window shown ends with code 0" test "$quit_rc" = 0
check "quit with the window shown logs no exit lines" \
  bash -c "! grep -qE '^(exit requested|application exit)' '$log' && ! grep -qE '^\[TQ\] (exit requested|application exit)' '$out/quit-shown.stderr'"
