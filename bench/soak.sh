#!/usr/bin/env bash
# The soak (run by `scripts/bench soak`): the program that build/ holds, a test build made with
#   (root=$PWD; source scripts/test-config; scripts/build)
# runs on a virtual desktop of its own against the loopback stand-ins, with a PulseAudio fake
# microphone that speaks without pause. Signed in, it makes TQ_SOAK_DICTATIONS dictations in a row
# (default 1000, about an hour), each of one second of speech into a window of another program, the
# engine switched through the page in blocks of ten dictations (ten batch, ten streaming...; a switch
# before every dictation costs a DevTools round trip each and makes the hour two). The stand-in is
# told a text of its own for each dictation, so a text that arrives twice, late or for the wrong
# dictation shows. The window is emptied before each dictation and must then hold that text exactly.
# SIGINT or SIGTERM ends the run after the dictation under way, with the figures so far.
#
# Prints, after every 100 dictations (every tenth of a run shorter than 200) and at the end: RSS and
# PSS of the program's whole process tree (the program and its web engine helpers), the threads and
# open file descriptors of the program's process, the page's JavaScript heap after a collection; at
# the end the lost, doubled, failed and wrong counts, the key release to text median and p95 (all, and
# per engine), and the growth after the first sample. Not a test: nothing passes or fails on a
# figure; a promise that is not met (RSS growth under 5 %, threads flat, no descriptor growth, every
# text exactly once) is said plainly.
# Files: $TQ_SOAK_OUT (default build/soak)/soak/: dictations.tsv, samples.tsv, problems.txt, the
# program's stderr and the stand-ins' request log.
#
# Environment: TQ_SOAK_DICTATIONS; the TQ_TEST_*_PORT values the build was made with;
# TQ_E2E_DISPLAY and TQ_E2E_DEVTOOLS_PORT (the X display and DevTools port to use).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/src/app/tallowquill
out=${TQ_SOAK_OUT:-$root/build/soak}
port=${TQ_E2E_DEVTOOLS_PORT:-9395}
dictations=${TQ_SOAK_DICTATIONS:-1000}
die() { echo "soak: $*" >&2; exit 1; }
[[ "$dictations" =~ ^[1-9][0-9]*$ ]] || die "TQ_SOAK_DICTATIONS must be a whole number above 0, not '$dictations'"
[ -x "$bin" ] || die "no program at $bin; make a test build first: (root=\$PWD; source scripts/test-config; scripts/build)"
every=100
((dictations < 2 * every)) && every=$(((dictations + 9) / 10))

source "$root/tests/e2e/harness.sh"
source "$root/tests/e2e/session.sh"
built_for=$(sed -n 's/^TQ_VENDOR_API_BASE:[A-Z]*=//p' "$root/build/CMakeCache.txt")
[ "$built_for" = "$TQ_VENDOR_API_BASE" ] ||
  die "build/ talks to $built_for, but the stand-ins would listen at $TQ_VENDOR_API_BASE: set the TQ_TEST_*_PORT values of the build"

tq_session_open soak || die "the stand-ins did not start"
ss_start_program || die "the program did not start (see $ss/program.stderr)"
tq_sign_in
wait_for 30 page_text_has "Press Ctrl+Space to speak" || die "the test account did not sign in"
ss_open_target "Soak target"
[ -n "$target_id" ] || die "the target window did not start"
ss_speak
# The fake microphone is the monitor of a null sink, which renders in blocks as long as the longest
# latency its players ask for: about 1.5 s whenever none plays (between two loops of the speech), so
# a recording starting then would get its first audio only after its second was over. A silent player
# that asks for 20 ms keeps it delivering every few milliseconds, as a microphone does.
pacat --playback --latency-msec=20 --device=micsink --raw --format=s16le --rate=48000 --channels=2 </dev/zero 2>/dev/null &
ss_pids+=($!)

# --- figures of the running program ---------------------------------------------------------------
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
proc_field() { awk -v key="$2" '$1 == key {print $2}' "$1" 2>/dev/null; }
sample() {  # DICTATIONS: one line of samples.tsv, printed as well
  local p rss=0 pss=0 n=0 v
  for p in $app_pid $(descendants "$app_pid"); do
    v=$(proc_field "/proc/$p/status" VmRSS:); rss=$((rss + ${v:-0}))
    v=$(proc_field "/proc/$p/smaps_rollup" Pss:); pss=$((pss + ${v:-0}))
    n=$((n + 1))
  done
  local threads fds heap
  threads=$(proc_field "/proc/$app_pid/status" Threads:)
  fds=$(ls "/proc/$app_pid/fd" 2>/dev/null | wc -l)
  heap=$(page_call --heap | sed -nE 's/.*"value":([0-9]+).*/\1/p')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$rss" "$pss" "$n" "${threads:-0}" "$fds" "${heap:-0}" >>"$ss/samples.tsv"
  printf 'after %5s dictations: RSS %7.1f MiB  PSS %7.1f MiB  (%s processes)  threads %s  fds %s  page heap %.1f MiB\n' \
    "$1" "$(bc <<<"scale=1; $rss / 1024")" "$(bc <<<"scale=1; $pss / 1024")" "$n" "${threads:-?}" "$fds" \
    "$(bc <<<"scale=1; ${heap:-0} / 1048576")"
}

# --- one dictation ----------------------------------------------------------------------------------
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
read_target() {  # the target's text into $seen, without a process per look
  seen=""
  # The window replaces the file by a rename: for a moment there is none.
  [ -e "$ss/target" ] || sleep 0.02
  { read -r _ && IFS= read -r seen; } 2>/dev/null <"$ss/target"
}
# The page's failures of a dictation reach the program's standard error as console lines.
failures_logged() { grep -cE '^js: \[TQ\] (stopRecording|finishTranscription) error:' "$ss/program.stderr"; }
# await TEXT: waits until the target holds TEXT (30 s at most); sets $outcome to ok, doubled, wrong,
# failed (the page logged a failure since $failures_before) or none, and $took to the milliseconds
# from $released. A text other than a beginning of TEXT ends the wait a second later (typed text
# arrives a piece at a time), so does a failure.
await() {
  local end=$((SECONDS + 30)) other_since="" polls=0
  outcome=none took=""
  while ((SECONDS < end)); do
    read_target
    if [ "$seen" = "$1" ]; then
      outcome=ok took=$(($(now_ms) - released))
      return
    fi
    if [ -n "$seen" ] && [[ "$1" != "$seen"* ]]; then
      [ -z "$other_since" ] && other_since=$(now_ms)
      (($(now_ms) - other_since > 1000)) && break
    else
      other_since=""
    fi
    if ((++polls % 20 == 0)) && [ -z "$seen" ] && (($(failures_logged) > failures_before)); then
      sleep 1 # a text that still comes after all counts as the text
      read_target
      [ "$seen" = "$1" ] && outcome=ok took=$(($(now_ms) - released)) && return
      outcome=failed
      return
    fi
    sleep 0.01
  done
  if [ -z "$seen" ]; then outcome=none
  elif [[ "$seen" == *"$1"*"$1"* ]]; then outcome=doubled
  else outcome=wrong; fi
}
declare -A count=([ok]=0 [lost]=0 [doubled]=0 [failed]=0 [wrong]=0)
problem() {  # DICTATION ENGINE KIND DETAIL
  count[$3]=$((count[$3] + 1))
  echo "dictation $1 ($2): $3 - $4" | tee -a "$ss/problems.txt"
}
# Before the window is emptied again: the last text that arrived is still there alone (a second
# paste would come late); looked at once per dictation.
last_i="" last_engine="" last_text=""
still_alone() {
  [ -n "$last_i" ] || return 0
  read_target
  if [ "$seen" != "$last_text" ]; then
    count[ok]=$((count[ok] - 1))
    sed -i "${last_i}s/\tok\t/\tlate\t/" "$ss/dictations.tsv"
    if [[ "$seen" == *"$last_text"*"$last_text"* ]]; then problem "$last_i" "$last_engine" doubled "later the window held '$seen'"
    else problem "$last_i" "$last_engine" wrong "later the window held '$seen'"; fi
  fi
  last_i=""
}

: >"$ss/samples.tsv"; : >"$ss/dictations.tsv"; : >"$ss/problems.txt"
echo "soak: $dictations dictations of 1 s, ten batch and ten streaming in turn (the engine switched through the page)"
open_tab Transcription
sample 0
started=$SECONDS
stop_asked=""
trap 'stop_asked=1' INT TERM
for ((i = 1; i <= dictations; i++)); do
  engine=batch
  (((i - 1) / 10 % 2 == 1)) && engine=streaming
  text="soak dictation $i by $engine"
  if ((i % 10 == 1)); then
    # The Transcription tab stays open: the engine is picked in its drop-down as a user does.
    pick "Transcription engine" "$engine"
    wait_for 10 stored transcriptionEngine "\"$engine\"" ||
      echo "dictation $i: the engine $engine was not stored in time" | tee -a "$ss/problems.txt"
  fi
  still_alone
  echo "{\"transcript\": \"$text\"}" | tq_service_control || echo "dictation $i: the stand-in refused the text" >&2
  focus_target || echo "dictation $i: the target window was not emptied" | tee -a "$ss/problems.txt"
  failures_before=$(failures_logged)
  xdotool key ctrl+space
  sleep 1
  released=$(now_ms)
  xdotool key ctrl+space
  await "$text"
  case $outcome in
  ok) count[ok]=$((count[ok] + 1)) ;;
  failed) problem "$i" "$engine" failed "$(grep -E '^js: \[TQ\] [a-zA-Z]+ error:' "$ss/program.stderr" | tail -1)" ;;
  none) problem "$i" "$engine" lost "nothing arrived; last request: $(tail -1 "$ss/services.log")" ;;
  *) problem "$i" "$engine" "$outcome" "the window holds '$seen'" ;;
  esac
  printf '%s\t%s\t%s\t%s\n' "$i" "$engine" "$outcome" "$took" >>"$ss/dictations.tsv"
  [ "$outcome" = ok ] && last_i=$i last_engine=$engine last_text=$text
  [ -n "$stop_asked" ] && dictations=$i
  if ((i % every == 0 || i == dictations)); then
    sleep 3 # the page back at idle, the last text left to a late second paste
    still_alone
    sample "$i"
    echo "           ${count[ok]} of $i ok, $((SECONDS - started)) s so far"
  fi
done
ss_stop_speaking

# --- the figures -----------------------------------------------------------------------------------
echo
echo "soak of $dictations dictations in $((SECONDS - started)) s"
echo "outcomes: ${count[ok]} ok, ${count[lost]} lost, ${count[doubled]} doubled, ${count[failed]} failed, ${count[wrong]} wrong text"
percentiles() {  # LABEL, milliseconds on stdin
  sort -n | awk -v label="$1" '{v[NR] = $1} END {
    if (NR == 0) { printf "key release to text, %-9s no dictation arrived\n", label; exit }
    median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    p95 = v[int(NR * 0.95) + (NR * 0.95 > int(NR * 0.95))]
    printf "key release to text, %-9s median %5d ms  p95 %5d ms  (%d dictations)\n", label, median, p95, NR }'
}
awk -F'\t' '$3 == "ok" {print $4}' "$ss/dictations.tsv" | percentiles "all:"
for engine in batch streaming; do
  awk -F'\t' -v e="$engine" '$2 == e && $3 == "ok" {print $4}' "$ss/dictations.tsv" | percentiles "$engine:"
done

# Growth from the first sample after dictations (dictation 100 in a full run) to the last.
read -r base_at base_rss base_pss _ base_threads base_fds base_heap < <(awk -F'\t' '$1 > 0' "$ss/samples.tsv" | head -1)
read -r end_at end_rss end_pss _ end_threads end_fds end_heap < <(tail -1 "$ss/samples.tsv")
max_threads=$(awk -F'\t' -v b="$base_at" '$1 >= b {print $5}' "$ss/samples.tsv" | sort -n | tail -1)
max_fds=$(awk -F'\t' -v b="$base_at" '$1 >= b {print $6}' "$ss/samples.tsv" | sort -n | tail -1)
unmet=()
if [ "$base_at" = "$end_at" ]; then
  echo "growth: one sample only; it takes a run of more dictations"
else
  rss_growth=$(bc <<<"scale=2; 100 * ($end_rss - $base_rss) / $base_rss")
  pss_growth=$(bc <<<"scale=2; 100 * ($end_pss - $base_pss) / $base_pss")
  echo "growth from dictation $base_at to $end_at: RSS $rss_growth %, PSS $pss_growth %," \
    "threads $base_threads -> $end_threads (at most $max_threads), fds $base_fds -> $end_fds (at most $max_fds)," \
    "page heap $((base_heap / 1024)) -> $((end_heap / 1024)) KiB"
  (($(bc <<<"$rss_growth >= 5"))) && unmet+=("RSS grew by $rss_growth % (the promise: under 5 %)")
  # A sample can catch a short-lived thread (a dictation's worker ending): flat means no more at the end.
  ((end_threads > base_threads)) && unmet+=("the threads of the program rose from $base_threads to $end_threads (the promise: flat)")
  ((end_fds > base_fds)) && unmet+=("the open file descriptors rose from $base_fds to $end_fds (the promise: no growth)")
fi
((count[ok] < dictations)) &&
  unmet+=("$((dictations - count[ok])) of $dictations dictations did not end with their text exactly once in the window (see $ss/problems.txt)")
if [ "${#unmet[@]}" = 0 ]; then
  echo "every promise met: each text arrived exactly once, RSS growth under 5 %, threads flat, no descriptor growth"
else
  for line in "${unmet[@]}"; do echo "PROMISE NOT MET: $line"; done
fi
tq_session_close
