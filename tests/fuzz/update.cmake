# The disc's text files ("version.dat", "serial.dat", "language.dat") through the updater's readers.
add_executable(fuzz_update_disc_text ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_disc_text.cpp)
target_link_libraries(fuzz_update_disc_text PRIVATE updater_core platform_sim)
target_link_options(fuzz_update_disc_text PRIVATE -fsanitize=fuzzer,address,undefined)
set(DISC_TEXT_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/disc-text-seeds)
file(MAKE_DIRECTORY ${DISC_TEXT_SEEDS} ${CMAKE_CURRENT_BINARY_DIR}/disc-text-corpus)
file(WRITE ${DISC_TEXT_SEEDS}/version "1.12.0\n")
file(WRITE ${DISC_TEXT_SEEDS}/serial "12-3456-78901\n")
file(WRITE ${DISC_TEXT_SEEDS}/language "en-gb")
file(WRITE ${DISC_TEXT_SEEDS}/odd "-2147483649.99999999999.x\n")
add_test(NAME fuzz.update_disc_text
  COMMAND fuzz_update_disc_text -max_total_time=${UPDATER_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
          ${CMAKE_CURRENT_BINARY_DIR}/disc-text-corpus ${DISC_TEXT_SEEDS})
set_tests_properties(fuzz.update_disc_text PROPERTIES LABELS "fuzz")
