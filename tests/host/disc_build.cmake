# disc-build on the demo's manifest and on a table of bad manifests.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_disc_build.cpp "tools")
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(test_disc_build PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(test_disc_build PRIVATE DISC_BUILD="$<TARGET_FILE:disc-build>"
  DISC_CHECK="$<TARGET_FILE:disc-check>")
add_dependencies(test_disc_build disc-build disc-check)
