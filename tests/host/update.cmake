# The update, end to end on the simulated player: modes, answers, disc variants, faults and signals.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_update_scenarios.cpp "scenario")
