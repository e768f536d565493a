# Start-up, ending paths, supervisor and the simulator itself, run through updater-sim.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_startup_scenarios.cpp "scenario")

# The host build must never be able to restart the machine or unmount anything; the board build does.
add_executable(test_host_safety ${CMAKE_CURRENT_LIST_DIR}/test_host_safety.cpp)
target_link_libraries(test_host_safety PRIVATE GTest::gtest_main)
target_compile_definitions(test_host_safety PRIVATE
  SIM_BINARY="$<TARGET_FILE:updater-sim>" BOARD_BINARY="$<TARGET_FILE:updater>")
add_dependencies(test_host_safety updater-sim updater)
gtest_discover_tests(test_host_safety DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
