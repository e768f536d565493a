# The ending paths under signals and faults, on a disc whose prompts last seconds; long prompts heard to
# their end before the restart.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_ending_scenarios.cpp "scenario")
target_compile_definitions(test_ending_scenarios PRIVATE PROMPT_ENCODE="$<TARGET_FILE:prompt-encode>")
add_dependencies(test_ending_scenarios prompt-encode)
