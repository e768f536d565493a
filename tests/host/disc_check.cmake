# disc-check on small discs made by the test (tests/host/update_disc.h).
find_package(nlohmann_json 3 REQUIRED)
add_executable(test_disc_check ${CMAKE_CURRENT_LIST_DIR}/test_disc_check.cpp)
target_link_libraries(test_disc_check PRIVATE sim_run_support prompt_encoder disc_checker GTest::gtest_main
  nlohmann_json::nlohmann_json)
target_compile_definitions(test_disc_check PRIVATE DISC_CHECK="$<TARGET_FILE:disc-check>"
  UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(test_disc_check disc-check)
gtest_discover_tests(test_disc_check DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "tools")
