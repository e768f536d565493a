# The update, end to end on the simulated player: modes, answers, disc variants, faults and signals.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_update_scenarios.cpp "scenario")
# The still-working tick while the partitions are written, read from what was played.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_still_working.cpp "scenario")
target_compile_definitions(test_still_working PRIVATE PROMPT_ENCODE="$<TARGET_FILE:prompt-encode>")
add_dependencies(test_still_working prompt-encode)
