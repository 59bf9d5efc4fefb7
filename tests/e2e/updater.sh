# The updater plug-in from the page, in the build as shipped: the endpoint's host is the placeholder
# vendor host, so the check fails at name resolution with the updater's text, and with the
# placeholder public key an install is refused before anything is looked up or run.
# Sourced by tests/e2e/run while the program runs; uses its check, page_answers and settle.
check "the update check from the page answers with the updater's failure text" \
  page_answers "$(settle '"plugin:updater|check", {}')" '"value":"rejected:the update check failed: [^"]*updates\.tallowquill\.invalid'
check "an update install without an update key is refused with its text" \
  page_answers "$(settle '"plugin:updater|install", {rid: 1}')" '"value":"rejected:This build has no update key, so updates cannot be verified and none is installed"'
check "a one-step update without an update key is refused with its text" \
  page_answers "$(settle '"plugin:updater|download_and_install", {rid: 1, onEvent: new window.__TALLOWQUILL__.Channel()}')" '"value":"rejected:This build has no update key'
