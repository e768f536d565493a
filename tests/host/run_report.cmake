# The run report, opened in headless Chromium (driven through its DevTools protocol on a pipe).
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_run_report.cpp "scenario" 600)
target_sources(test_run_report PRIVATE ${CMAKE_CURRENT_LIST_DIR}/devtools.cpp)
target_compile_definitions(test_run_report PRIVATE RUN_REPORT="$<TARGET_FILE:run-report>"
  DISC_BUILD="$<TARGET_FILE:disc-build>")
add_dependencies(test_run_report run-report disc-build)
