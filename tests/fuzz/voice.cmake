# ADPCM prompt files (".m") as the prompt player reads them: header, chunk reader, decoder, and the
# output's mono-to-stereo and rate conversion with the rate the header gives.
add_executable(fuzz_adpcm_prompt ${CMAKE_CURRENT_LIST_DIR}/fuzz_adpcm_prompt.cpp)
target_link_libraries(fuzz_adpcm_prompt PRIVATE updater_core platform_sim)
target_link_options(fuzz_adpcm_prompt PRIVATE -fsanitize=fuzzer,address,undefined)
set(ADPCM_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/adpcm-seeds)
file(MAKE_DIRECTORY ${ADPCM_SEEDS} ${CMAKE_CURRENT_BINARY_DIR}/adpcm-corpus)
file(WRITE ${ADPCM_SEEDS}/r22050 "\"V\\0\\0\\x12\\x34\\x56\\x78\\x9a\\xbc\\xde\\xf0\\x77\\x77\\x77\\x77\\x88\\x88")
file(WRITE ${ADPCM_SEEDS}/r48000 "\\x80\\xbb\\0\\0\\x70\\xf8\\x70\\xf8\\x07\\x0f")
file(WRITE ${ADPCM_SEEDS}/short "\\x40\\x1f")
add_test(NAME fuzz.adpcm_prompt
  COMMAND fuzz_adpcm_prompt -max_total_time=${UPDATER_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=600
          ${CMAKE_CURRENT_BINARY_DIR}/adpcm-corpus ${ADPCM_SEEDS})
set_tests_properties(fuzz.adpcm_prompt PROPERTIES LABELS "fuzz")
