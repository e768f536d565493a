# The MPEG decoder fed with arbitrary bytes for a bounded time, seeded with the compliance streams (copied
# into the build folder when the test runs; the reference data itself stays outside the project).
add_executable(fuzz_mpeg ${CMAKE_CURRENT_LIST_DIR}/fuzz_mpeg.cpp)
target_link_libraries(fuzz_mpeg PRIVATE mpeg)
target_link_options(fuzz_mpeg PRIVATE -fsanitize=fuzzer,address,undefined)
# The run script lives in the build folder, so that it is not taken for a fragment of this folder.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fuzz_mpeg_run.cmake [=[
# Runs fuzz_mpeg for SECONDS from a fresh corpus seeded with the compliance streams.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/l1-*.bit ${SEEDS}/l2-*.bit ${SEEDS}/l3-*.bit ${SEEDS}/M2L3_*.bit ${SEEDS}/fuzz/*)
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "no seed streams in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=16384 -timeout=10 -rss_limit_mb=1024
          -artifact_prefix=${WORK}/artifacts/ -print_final_stats=1 ${WORK}/corpus
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzz_mpeg found a fault (status ${status}); see ${WORK}/artifacts")
endif()
]=])
add_test(NAME fuzz_mpeg
  COMMAND ${CMAKE_COMMAND}
    -DFUZZER=$<TARGET_FILE:fuzz_mpeg>
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_mpeg_work
    -DSEEDS=${UPDATER_SHARED_DIR}/vectors
    -DSECONDS=60
    -P ${CMAKE_CURRENT_BINARY_DIR}/fuzz_mpeg_run.cmake)
set_tests_properties(fuzz_mpeg PROPERTIES LABELS "fuzz" TIMEOUT 300)
