# Scenario files are written by hand by the people who rehearse a disc: the reader must survive anything.
add_executable(fuzz_scenario ${CMAKE_CURRENT_LIST_DIR}/fuzz_scenario.cpp)
target_link_libraries(fuzz_scenario PRIVATE sim_scenario)
target_link_options(fuzz_scenario PRIVATE -fsanitize=fuzzer,address,undefined)
set(SCENARIO_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/scenario-seeds)
file(MAKE_DIRECTORY ${SCENARIO_SEEDS})
file(WRITE ${SCENARIO_SEEDS}/keys "keyboard ready after 3\npress 5 at 1.5\nhold 24 when-prompt upd005\nrelease 3 at 2\n")
file(WRITE ${SCENARIO_SEEDS}/pic "pic report 10 100 after-heartbeats 2\npic stray-byte 0x33\npic silent\n")
file(WRITE ${SCENARIO_SEEDS}/faults "fault flh1 write-error block 2\nfault image flh4 read-error block 0\nsound missing\n")
file(WRITE ${SCENARIO_SEEDS}/events "signal TERM when-writing flh1 block 1\nsignal INT when-console SetKeyboard # x\nstop at 9\n")
add_test(NAME fuzz.scenario
  COMMAND fuzz_scenario -max_total_time=${UPDATER_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
          ${CMAKE_CURRENT_BINARY_DIR}/scenario-corpus ${SCENARIO_SEEDS})
set_tests_properties(fuzz.scenario PROPERTIES LABELS "fuzz")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/scenario-corpus)
