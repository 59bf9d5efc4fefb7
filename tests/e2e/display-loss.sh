# Sourced by tests/e2e/run: the session ends under a running program, as at a logout. The program
# runs on a display of its own (a private Xvfb) with a sound server of its own; once Qt Multimedia's
# sound engine is up (the page lists the microphone), the display is killed: first alone, then
# together with the sound server. The second time a preloaded fixture
# (tests/platform/linux/pulse_stop_overlap.cpp) makes the sound engine's two releases of its main
# loop overlap (its own thread's, because the server went; the exiting thread's, because the display
# went), which happens by itself only now and then. Each time the program ends by itself, soon, with
# a status of its own and without an abort.

dl=$out/display-loss
dl_overlap=$root/build/tests/platform/linux/libpulse_stop_overlap.so
dl_xvfb=""
dl_pulse=""
dl_close() {
  [ -n "$app_pid" ] && { kill -9 "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; }
  app_pid=""
  [ -n "$dl_pulse" ] && { kill "$dl_pulse" 2>/dev/null; wait "$dl_pulse" 2>/dev/null; }
  [ -n "$dl_xvfb" ] && { kill "$dl_xvfb" 2>/dev/null; wait "$dl_xvfb" 2>/dev/null; }
  dl_pulse=""
  dl_xvfb=""
}
trap 'dl_close; cleanup' EXIT

dl_pactl() { env "PULSE_SERVER=unix:$dl_run/pulse/native" pactl "$@" >/dev/null 2>&1; }
dl_start() {  # RUN [PRELOAD]: a display, a sound server and the program on them, in $dl/RUN
  dl_run=$dl/$1
  mkdir -p "$dl_run/data" "$dl_run/config" "$dl_run/cache"
  mkdir -m 700 -p "$dl_run/runtime" "$dl_run/pulse"
  # Xvfb picks a free display number and writes it to descriptor 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dl_run/display" >/dev/null 2>&1 &
  dl_xvfb=$!
  wait_for 10 test -s "$dl_run/display"
  PULSE_RUNTIME_PATH=$dl_run/pulse pulseaudio --daemonize=no -n --exit-idle-time=-1 --system=false --disallow-exit \
    -L "module-native-protocol-unix socket=$dl_run/pulse/native" \
    -L "module-null-sink sink_name=micsink rate=48000 channels=2 format=s16le" \
    -L "module-remap-source master=micsink.monitor source_name=fakemic source_properties=device.description=FakeMic" \
    >"$dl_run/pulse.log" 2>&1 &
  dl_pulse=$!
  wait_for 10 dl_pactl set-default-source fakemic
  env "DISPLAY=:$(tr -d '\n' <"$dl_run/display")" "PULSE_SERVER=unix:$dl_run/pulse/native" \
    "XDG_RUNTIME_DIR=$dl_run/runtime" "XDG_DATA_HOME=$dl_run/data" "XDG_CONFIG_HOME=$dl_run/config" \
    "XDG_CACHE_HOME=$dl_run/cache" "LD_PRELOAD=${2:-}" "$bin" >"$dl_run/stderr" 2>&1 &
  app_pid=$!
  wait_for 30 page_answers 'typeof window.__TALLOWQUILL__' '"value":"object"'
}

dl_ends_cleanly() {  # WHAT: the program ends within 15 s, with its own status, without an abort
  check "$1: the program ends by itself" wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null"
  kill -9 "$app_pid" 2>/dev/null
  wait "$app_pid"
  local rc=$?
  app_pid=""
  echo "$1: the program ended with status $rc"
  check "$1: ... with a status of its own, not a signal" test "$rc" -lt 128
  check "$1: ... and reports no abort" bash -c "! grep -qE 'Assertion|Aborting' '$dl_run/stderr'"
  dl_close
}

dl_start display-only
check "display lost: the sound engine lists the microphone" \
  page_answers "$(settle '"get_audio_devices"')" 'FakeMic'
kill "$dl_xvfb"
dl_ends_cleanly "display lost"

dl_start with-sound-server "$dl_overlap"
check "display and sound server lost: the sound engine lists the microphone" \
  page_answers "$(settle '"get_audio_devices"')" 'FakeMic'
kill "$dl_pulse"
sleep 0.5  # the sound engine's thread has begun releasing its main loop
kill "$dl_xvfb"
dl_ends_cleanly "display and sound server lost"

trap cleanup EXIT
