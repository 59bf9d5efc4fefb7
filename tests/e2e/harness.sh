# Sourced by tests/e2e/run-one and the soak of scripts/bench, with $root, $bin (the program), $out (a
# folder of its own, emptied here) and $port (the web view's DevTools port) set: a virtual desktop on
# display ${TQ_E2E_DISPLAY:-95}, the program's folders under $out, and the helpers the scenarios use:
#   check WHAT COMMAND...       runs the command, prints "ok" or "FAIL" and counts it in $passed / $failed
#   wait_for SECONDS COMMAND... until the command succeeds, at most that long
#   main_window, page_call EXPRESSION, page_answers EXPRESSION REGEX, settle BRIDGE-CALL-ARGUMENTS
# The desktop and a program left in $app_pid go away when the shell exits.
rm -rf "$out"; mkdir -p "$out"
source "$root/scripts/desktop-env"
source "$root/scripts/node-env"
source "$root/scripts/test-config"
passed=0; failed=0
check() { local what=$1; shift; if "$@"; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what"; fi; }
wait_for() { local limit=$1; shift; local end=$((SECONDS + limit)); while ((SECONDS < end)); do "$@" && return 0; sleep 0.2; done; return 1; }
unset DISPLAY
tq_start_virtual_desktop "${TQ_E2E_DISPLAY:-95}"
app_pid=""
cleanup() { [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; tq_stop_virtual_desktop; }
trap cleanup EXIT
export XDG_DATA_HOME="$out/data" XDG_CONFIG_HOME="$out/config"
export XDG_RUNTIME_DIR="$out/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_REMOTE_DEBUGGING=$port
main_window() { local w; for w in $(xdotool search --onlyvisible --name '^Tallowquill$' 2>/dev/null); do eval "$(xdotool getwindowgeometry --shell "$w")"; ((WIDTH >= 400)) && { echo "$w"; return; }; done; }
page_call() { node --experimental-websocket "$root/tests/e2e/devtools.mjs" "$port" "$1"; }
page_answers() { page_call "$1" | grep -qE "$2"; }
settle() { echo "window.__TALLOWQUILL__.invoke($1).then(v => 'resolved:' + JSON.stringify(v), e => 'rejected:' + e)"; }
