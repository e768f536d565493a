# The conventions every tool keeps (docs/tools.md): --help, --version, bad arguments, the table of tools.
add_executable(test_tool_conventions ${CMAKE_CURRENT_LIST_DIR}/test_tool_conventions.cpp)
target_link_libraries(test_tool_conventions PRIVATE tool_cli GTest::gtest_main)
target_compile_definitions(test_tool_conventions PRIVATE
  UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PROMPT_ENCODE="$<TARGET_FILE:prompt-encode>"
  MPEG_DECODE="$<TARGET_FILE:mpeg-decode>"
  DISC_CHECK="$<TARGET_FILE:disc-check>"
  DISC_BUILD="$<TARGET_FILE:disc-build>"
  RUN_REPORT="$<TARGET_FILE:run-report>"
  UPDATER_SIM="$<TARGET_FILE:updater-sim>"
  MPEG_TABLES="$<TARGET_FILE:mpeg-tables>"
  GEN_LAYER3_TABLES="$<TARGET_FILE:gen-layer3-tables>"
  GEN_LAYER3_HUFFMAN="$<TARGET_FILE:gen-layer3-huffman>")
add_dependencies(test_tool_conventions prompt-encode mpeg-decode disc-check disc-build run-report updater-sim mpeg-tables
  gen-layer3-tables gen-layer3-huffman)
gtest_discover_tests(test_tool_conventions DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "tools")
