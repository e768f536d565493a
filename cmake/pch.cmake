# Precompiled headers for the heaviest headers of the tree: GoogleTest in the tests, CLI11 and nlohmann-json
# in the simulator and the tools. Each is compiled once per build and reused by every target that uses it,
# which spares parsing them again in each of their sources.
#
# They pay with clang (the fuzz build: a test's source compiles in less than half the time). With GCC they
# do not: its precompiled headers with debug information are 100-160 MB, and loading one costs about what
# parsing the headers does, so the GCC builds leave them off.
#
# A precompiled header is included ahead of each source of its targets, so a source that forgets one of its
# own includes would still compile with it. The builds without them (the default build first) keep every
# source honest about its includes.
option(UPDATER_PCH "Precompile GoogleTest, CLI11 and nlohmann-json for the targets that use them" OFF)

# An object library of an empty source that holds the precompiled HEADERS; its targets reuse it.
function(updater_pch_holder name)
  cmake_parse_arguments(PCH "" "" "HEADERS;USES" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The holder of a precompiled header (cmake/pch.cmake).\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${PCH_USES})
  target_precompile_headers(${name} PRIVATE ${PCH_HEADERS})
endfunction()

# Whether the target links (directly) one of the given libraries.
function(updater_pch_links target result)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(found FALSE)
  foreach(library ${ARGN})
    if(library IN_LIST links)
      set(found TRUE)
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Gives every C++ target of `dir` and its subfolders that uses a heavy header the precompiled header for it:
# the tests GoogleTest (with nlohmann-json where they read transcripts), the rest CLI11 and nlohmann-json.
function(updater_pch_assign dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target MATCHES "^updater_pch_")
      continue()
    endif()
    updater_pch_links(${target} gtest GTest::gtest GTest::gtest_main)
    updater_pch_links(${target} json nlohmann_json::nlohmann_json sim_transcript sim_run_support)
    updater_pch_links(${target} cli CLI11::CLI11 tool_cli)
    set(holder)
    if(gtest AND json)
      set(holder updater_pch_gtest_json)
    elseif(gtest)
      set(holder updater_pch_gtest)
    elseif(json OR cli)
      set(holder updater_pch_tools)
    endif()
    if(holder AND TARGET ${holder})
      target_precompile_headers(${target} REUSE_FROM ${holder})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    updater_pch_assign(${subdir})
  endforeach()
endfunction()

# Called once every target is made.
function(updater_precompile_headers)
  if(NOT UPDATER_PCH)
    return()
  endif()
  if(BUILD_TESTING)
    updater_pch_holder(updater_pch_gtest HEADERS <gtest/gtest.h> USES GTest::gtest)
  endif()
  # The board build has no simulator and no host tools: no use for the others there.
  if(UPDATER_BUILD_SIM AND NOT CMAKE_CROSSCOMPILING)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(CLI11 REQUIRED)
    updater_pch_holder(updater_pch_tools HEADERS <CLI/CLI.hpp> <nlohmann/json.hpp>
                       USES CLI11::CLI11 nlohmann_json::nlohmann_json)
    if(BUILD_TESTING)
      updater_pch_holder(updater_pch_gtest_json HEADERS <gtest/gtest.h> <nlohmann/json.hpp>
                         USES GTest::gtest nlohmann_json::nlohmann_json)
    endif()
  endif()
  foreach(dir sim tools bench tests)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
      updater_pch_assign(${CMAKE_SOURCE_DIR}/${dir})
    endif()
  endforeach()
endfunction()
