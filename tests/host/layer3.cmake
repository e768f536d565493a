# Layer III: the committed generated tables match their generators, which refuse faulty input.
add_executable(test_layer3_generators ${CMAKE_CURRENT_LIST_DIR}/test_layer3_generators.cpp)
target_link_libraries(test_layer3_generators PRIVATE GTest::gtest_main)
target_compile_definitions(test_layer3_generators PRIVATE
  UPDATER_SHARED_DIR="${UPDATER_SHARED_DIR}"
  UPDATER_BINARY_DIR="${CMAKE_BINARY_DIR}"
  UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  GEN_LAYER3_TABLES="$<TARGET_FILE:gen-layer3-tables>"
  GEN_LAYER3_HUFFMAN="$<TARGET_FILE:gen-layer3-huffman>")
add_dependencies(test_layer3_generators gen-layer3-tables gen-layer3-huffman)
gtest_discover_tests(test_layer3_generators DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "mpeg")

# Layer III streams made with Debian's encoders: a variable-bit-rate stream decodes every frame.
add_executable(test_layer3_streams ${CMAKE_CURRENT_LIST_DIR}/test_layer3_streams.cpp)
target_link_libraries(test_layer3_streams PRIVATE mpeg GTest::gtest_main)
target_compile_definitions(test_layer3_streams PRIVATE
  UPDATER_SHARED_DIR="${UPDATER_SHARED_DIR}"
  UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(test_layer3_streams DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "mpeg")

# MP3 prompts played by the updater on the simulated player.
updater_sim_test(${CMAKE_CURRENT_LIST_DIR}/test_layer3_prompts.cpp "scenario")

# Streams of real encoders (lame, and shine, a fixed-point encoder, through ffmpeg) against Debian's
# libmpg123 as the reference decoder.
find_library(MPG123_TEST_LIBRARY NAMES mpg123)
find_path(MPG123_TEST_INCLUDE_DIR mpg123.h PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE})
if(MPG123_TEST_LIBRARY AND MPG123_TEST_INCLUDE_DIR)
  add_executable(test_layer3_reference ${CMAKE_CURRENT_LIST_DIR}/test_layer3_reference.cpp)
  target_include_directories(test_layer3_reference PRIVATE ${MPG123_TEST_INCLUDE_DIR})
  target_link_libraries(test_layer3_reference PRIVATE mpeg ${MPG123_TEST_LIBRARY} GTest::gtest_main)
  target_compile_definitions(test_layer3_reference PRIVATE UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_layer3_reference DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "mpeg")
else()
  message(WARNING "libmpg123 (libmpg123-dev) not found: test_layer3_reference not built; run scripts/setup")
endif()
