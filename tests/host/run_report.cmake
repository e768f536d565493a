# The run report of a demo run, opened in headless Chromium.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_run_report.cpp "scenario")
target_compile_definitions(test_run_report PRIVATE RUN_REPORT="$<TARGET_FILE:run-report>"
  DISC_BUILD="$<TARGET_FILE:disc-build>")
add_dependencies(test_run_report run-report disc-build)
