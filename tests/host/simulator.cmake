# updater-sim as a tool: refused roots, its output folder and summary, TERM/INT, the interactive terminal.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_simulator.cpp "simulator")
target_link_libraries(test_simulator PRIVATE sim_live_view)

# What a run's summary, exit status and transcript tell of its outcome and of its scenario's lines.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_sim_outcome.cpp "simulator")
target_link_libraries(test_sim_outcome PRIVATE sim_scenario platform_sim)
