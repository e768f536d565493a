# The questions of the dialogue asked again after a silence, end to end on the simulated player.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_questions.cpp "scenario")
