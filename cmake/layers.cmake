# The product's folders are layers: a folder may include and call only the folders below it. Each folder is
# a library of its own whose sources see only the folders it may use (a view of symbolic links in the build
# folder), so an include from a higher folder does not compile. The layers, lowest first:
#
#   platform                     the one seam to the system and the devices
#   common                       allocation, shared types, the run's ending, the update descriptor
#   mpeg  audio  pic             the decoder, the sound output and mixer, the co-processor link
#   prompts                      the prompt player and the spoken numbers
#   keypad                       the key reader, the key table, the questions' key waits
#   media                        the disc and its descriptor, the language chooser
#   update                       the flash update engine and its modes
#   startup                      the program's entry, its signals and its endings
#
# The simulator, the tools, the benchmarks and the tests sit above it all and see the whole tree.

# updater_layer(FOLDER SOURCES a.cpp ... MAY_USE lower folders ...): the folder's sources become objects of
# `updater_core`, compiled against the view of FOLDER and the folders it may use.
function(updater_layer folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;MAY_USE" ${ARGN})
  add_library(layer_${folder} OBJECT ${LAYER_SOURCES})
  updater_layer_view(layer_${folder} ${folder} MAY_USE ${LAYER_MAY_USE})
  target_link_libraries(layer_${folder} PRIVATE Threads::Threads)
  target_link_libraries(updater_core PRIVATE layer_${folder})
endfunction()

# The view of FOLDER (itself and the folders it may use) for the sources of `target`; also for a library
# built apart from `updater_core` (the decoder).
function(updater_layer_view target folder)
  cmake_parse_arguments(LAYER "" "" "MAY_USE" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(used ${folder} ${LAYER_MAY_USE})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${used} ${view}/${used} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()
