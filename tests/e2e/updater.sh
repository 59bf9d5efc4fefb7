# The updater plug-in from the page, in the test build: its update host is the loopback file host of
# scripts/test-config, which serves nothing during this part of the run, so the check fails with the
# updater's text; the build has an update key, so an install is refused only for want of a found
# update. (A build with the placeholder key refuses every install: tests/host/updater_test.cpp. An
# update found, downloaded and refused for its signature: tests/e2e/control-center.sh.)
# Sourced by tests/e2e/run while the program runs; uses its check, page_answers and settle.
check "the update check from the page answers with the updater's failure text" \
  page_answers "$(settle '"plugin:updater|check", {}')" '"value":"rejected:the update check failed: [^"]+'
check "an update install without a found update is refused with its text" \
  page_answers "$(settle '"plugin:updater|install", {rid: 1}')" '"value":"rejected:there is no update with resource id 1"'
check "a one-step update without a found update is refused with its text" \
  page_answers "$(settle '"plugin:updater|download_and_install", {rid: 1, onEvent: new window.__TALLOWQUILL__.Channel()}')" '"value":"rejected:there is no update with resource id 1"'
