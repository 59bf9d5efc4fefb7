# The settings fixed when the program is built (src/common/build_settings.cpp): their cache
# variables, checked here, and the one library that compiles them, tq_build_settings. The program
# and the benchmarks both take it from this file, so a new setting cannot reach one and miss the
# other. A tree of its own (the benchmarks' build) gets every setting's shipped value.
include_guard(GLOBAL)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH tq_build_settings_root)

# Scheme and host of the vendor's transcription API; tests point their requests at a loopback server.
set(TQ_VENDOR_API_BASE "https://api.tallowquill.invalid" CACHE STRING "Scheme and host of the vendor API")
if(NOT TQ_VENDOR_API_BASE MATCHES "^https://[^/]+$")
  message(FATAL_ERROR "TQ_VENDOR_API_BASE must be https://<host>, without a path: ${TQ_VENDOR_API_BASE}")
endif()

# Scheme and host that serve the local model file; the model download appends the file's path.
set(TQ_MODEL_HOST "https://models.tallowquill.invalid" CACHE STRING "Scheme and host of the model file host")
if(NOT TQ_MODEL_HOST MATCHES "^https://[^/]+$")
  message(FATAL_ERROR "TQ_MODEL_HOST must be https://<host>, without a path: ${TQ_MODEL_HOST}")
endif()

# A development build: the pages come from the page's development server (`npm run dev` in
# frontend/ serves http://localhost:1420) instead of the embedded asset table, and that server's
# documents may call the program's commands. Empty (the default): a packaged build.
set(TQ_DEV_SERVER_URL "" CACHE STRING "Development page server to load the pages from (empty: the packaged pages)")
if(NOT TQ_DEV_SERVER_URL STREQUAL "" AND
   NOT TQ_DEV_SERVER_URL MATCHES "^http://(localhost|127\\.0\\.0\\.1|\\[::1\\]):[0-9]+$")
  message(FATAL_ERROR "TQ_DEV_SERVER_URL must be http://localhost:<port> (or 127.0.0.1, [::1]), without a path: ${TQ_DEV_SERVER_URL}")
endif()

# Test builds only: a PEM file whose certificate the vendor and model requests trust beside the
# system's authorities, read at each request (a loopback stand-in writes it after the build).
# Empty (the default): only the system's authorities, as in every shipped build.
set(TQ_TEST_CA_FILE "" CACHE FILEPATH "Test builds only: extra certificate authority for the vendor services")
if(NOT TQ_TEST_CA_FILE STREQUAL "" AND NOT IS_ABSOLUTE "${TQ_TEST_CA_FILE}")
  message(FATAL_ERROR "TQ_TEST_CA_FILE must be an absolute path: ${TQ_TEST_CA_FILE}")
endif()

# Test builds only: the batch upload's time limit in milliseconds in place of the shipped 120 s, so
# that a whole-program check of an upload that is never answered ends soon. Empty (the default): 120 s.
set(TQ_TEST_BATCH_TIMEOUT_MS "" CACHE STRING "Test builds only: time limit of the batch upload in milliseconds (empty: 120 s)")
if(NOT TQ_TEST_BATCH_TIMEOUT_MS STREQUAL "" AND NOT TQ_TEST_BATCH_TIMEOUT_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TQ_TEST_BATCH_TIMEOUT_MS must be a positive number of milliseconds: ${TQ_TEST_BATCH_TIMEOUT_MS}")
endif()
if(TQ_TEST_BATCH_TIMEOUT_MS STREQUAL "")
  set(tq_test_batch_timeout_ms 0)
else()
  set(tq_test_batch_timeout_ms ${TQ_TEST_BATCH_TIMEOUT_MS})
endif()

# The settings reach build_settings.cpp alone: changing one rebuilds that file and relinks.
add_library(tq_build_settings STATIC "${tq_build_settings_root}/src/common/build_settings.cpp")
target_include_directories(tq_build_settings PUBLIC "${tq_build_settings_root}/src")
target_compile_definitions(tq_build_settings PRIVATE
  TQ_VENDOR_API_BASE="${TQ_VENDOR_API_BASE}" TQ_MODEL_HOST="${TQ_MODEL_HOST}"
  TQ_DEV_SERVER_URL="${TQ_DEV_SERVER_URL}" TQ_TEST_CA_FILE="${TQ_TEST_CA_FILE}"
  TQ_TEST_BATCH_TIMEOUT_MS=${tq_test_batch_timeout_ms})
