# The prompt catalogue against what the dialogue says in runs of every mode.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_prompts_catalogue.cpp "scenario")
target_link_libraries(test_prompts_catalogue PRIVATE disc_checker)
