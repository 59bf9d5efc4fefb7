# Sourced (needs $root): starts and stops the loopback stand-ins of the vendor's transcription and
# sign-in services (tests/fakes/vendor_service_main.cpp) with the values of scripts/test-config, on
# the ports of the build's TQ_VENDOR_API_BASE and TQ_AUTH_BASE.
#
#   tq_start_services DIR [OPTION...]
#                           starts them (request log DIR/services.log; the options are the stand-in's,
#                           e.g. --recognize GRAMMAR), writes their certificate to $TQ_TEST_CA_FILE,
#                           waits until they listen, and makes the NSS database DIR/home/.pki/nssdb
#                           trusting the certificate, so the web view of a program started with
#                           HOME=DIR/home trusts them too. Fails when they do not start.
#   tq_stop_services        stops them.
#   tq_service_control [JSON]
#                           asks them to misbehave, or to stop with {"clear": true}; the JSON object
#                           is the argument, else standard input (the forms: the head comment of
#                           tests/fakes/vendor_service_main.cpp).

[ -n "${TQ_TEST_JWT_SECRET:-}" ] || source "$root/scripts/test-config"
tq_services_pid=""

tq_start_services() {
  local dir=$1
  shift
  mkdir -p "$dir" "$(dirname "$TQ_TEST_CA_FILE")"
  rm -f "$dir/services.ports" "$TQ_TEST_CA_FILE"
  "$root/build/tests/fakes/tq_vendor_service" \
    --api-port "${TQ_VENDOR_API_BASE##*:}" --auth-port "${TQ_AUTH_BASE##*:}" \
    --cert "$TQ_TEST_CA_FILE" --origin tallowquill://localhost --jwt-secret "$TQ_TEST_JWT_SECRET" \
    --transcript "$TQ_TEST_TRANSCRIPT" --log "$dir/services.log" \
    --email "$TQ_TEST_EMAIL" --password "$TQ_TEST_PASSWORD" "$@" \
    >"$dir/services.ports" 2>"$dir/services.stderr" &
  tq_services_pid=$!
  local end=$((SECONDS + 20))  # with --recognize, loading the speech model takes a moment
  until [ "$(wc -l <"$dir/services.ports")" -ge 2 ]; do
    if ! kill -0 "$tq_services_pid" 2>/dev/null || ((SECONDS >= end)); then
      echo "the vendor service stand-ins did not start: $(cat "$dir/services.stderr")" >&2
      tq_stop_services
      return 1
    fi
    sleep 0.1
  done
  local nssdb=$dir/home/.pki/nssdb
  rm -rf "$nssdb"
  mkdir -p "$nssdb"
  certutil -d "sql:$nssdb" -N --empty-password &&
    certutil -d "sql:$nssdb" -A -t "C,," -n tq-vendor-services -i "$TQ_TEST_CA_FILE"
}

tq_stop_services() {
  [ -n "$tq_services_pid" ] || return 0
  kill "$tq_services_pid" 2>/dev/null
  wait "$tq_services_pid" 2>/dev/null
  tq_services_pid=""
}

tq_service_control() {
  local body
  if (($#)); then body=$1; else body=$(cat); fi
  curl -sf --cacert "$TQ_TEST_CA_FILE" -H "x-test-secret: $TQ_TEST_JWT_SECRET" -H 'content-type: application/json' \
    --data-binary "$body" "$TQ_VENDOR_API_BASE/test/control" >/dev/null
}
