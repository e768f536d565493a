# MPEG decoder: the compliance vectors, the generated tables, mpeg-decode on good and hostile streams.
function(mpeg_host_test name)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE mpeg GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    UPDATER_SHARED_DIR="${UPDATER_SHARED_DIR}"
    UPDATER_BINARY_DIR="${CMAKE_BINARY_DIR}"
    UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MPEG_DECODE_BINARY="$<TARGET_FILE:mpeg-decode>"
    MPEG_TABLES_BINARY="$<TARGET_FILE:mpeg-tables>")
  add_dependencies(${name} mpeg-decode mpeg-tables)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "mpeg")
endfunction()

mpeg_host_test(test_mpeg_vectors)
mpeg_host_test(test_mpeg_tools)
