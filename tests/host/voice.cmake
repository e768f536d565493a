# Voice: the prompt encoder (its round trip through the player's decoder) and the scenario runs of the
# sound output, checked on the recording of the simulated sound device.
add_executable(test_prompts_encoder ${CMAKE_CURRENT_LIST_DIR}/voice/test_prompts_encoder.cpp)
target_link_libraries(test_prompts_encoder PRIVATE prompt_encoder GTest::gtest_main)
target_compile_definitions(test_prompts_encoder PRIVATE PROMPT_ENCODE="$<TARGET_FILE:prompt-encode>")
add_dependencies(test_prompts_encoder prompt-encode)
gtest_discover_tests(test_prompts_encoder DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "tools")

# Scenario runs on discs whose prompts the encoder made, checked on spoken.wav and the transcript.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/voice/test_voice_scenarios.cpp "scenario")
target_compile_definitions(test_voice_scenarios PRIVATE PROMPT_ENCODE="$<TARGET_FILE:prompt-encode>")
add_dependencies(test_voice_scenarios prompt-encode)
