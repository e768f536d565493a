# The keyboard's bytes and the co-processor's reports as their readers take them, byte by byte. The
# readers keep little state, so a short run covers them.
add_executable(fuzz_device_bytes ${CMAKE_CURRENT_LIST_DIR}/fuzz_device_bytes.cpp)
target_link_libraries(fuzz_device_bytes PRIVATE updater_core)
target_link_options(fuzz_device_bytes PRIVATE -fsanitize=fuzzer,address,undefined)
set(DEVICE_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/device-seeds)
file(MAKE_DIRECTORY ${DEVICE_SEEDS} ${CMAKE_CURRENT_BINARY_DIR}/device-corpus)
# A held key (seven key-down bytes of key 22), then a voltage report.
string(ASCII 22 22 22 22 22 22 22 10 51 DEVICE_SEED_HOLD)
file(WRITE ${DEVICE_SEEDS}/hold "${DEVICE_SEED_HOLD}")
add_test(NAME fuzz.device_bytes
  COMMAND fuzz_device_bytes -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -max_len=256
          ${CMAKE_CURRENT_BINARY_DIR}/device-corpus ${DEVICE_SEEDS})
set_tests_properties(fuzz.device_bytes PROPERTIES LABELS "fuzz")
