# The folders of src/ are layers, each a library of its own:
#
#   files < console < board < image < flash < { platform, sim, app } < wiring
#
# A file includes only its own layer and those below it. platform (the back ends), sim (the
# emulator) and app (the runs, written against the Console interface and the port functions)
# stand side by side: none of them includes another, and only wiring joins them. sim sees less
# still: files, board and itself. The emulator judges the tool in every test, so it shares only
# the card's facts (its registers, the flash parts and opcodes, the geometry) and never the
# tool's console, image or flash code, whose faults it must not share.
#
# Every source includes a header as "folder/Header.h". A layer's include directory is not src/
# but a folder of its own in the build tree, build/layers/LAYER/, holding links to exactly the
# folders that layer may use, so an include against the order finds no file and fails the
# build. The tests Layers.* (tests/layer_includes.sh) compile such includes both ways.

set(QELBAS_LAYERS files console board image flash platform sim app wiring)
set(QELBAS_LAYER_SEES_files    files)
set(QELBAS_LAYER_SEES_console  ${QELBAS_LAYER_SEES_files} console)
set(QELBAS_LAYER_SEES_board    ${QELBAS_LAYER_SEES_console} board)
set(QELBAS_LAYER_SEES_image    ${QELBAS_LAYER_SEES_board} image)
set(QELBAS_LAYER_SEES_flash    ${QELBAS_LAYER_SEES_image} flash)
set(QELBAS_LAYER_SEES_platform ${QELBAS_LAYER_SEES_flash} platform)
set(QELBAS_LAYER_SEES_sim      files board sim)
set(QELBAS_LAYER_SEES_app      ${QELBAS_LAYER_SEES_flash} app)
set(QELBAS_LAYER_SEES_wiring   ${QELBAS_LAYERS})

# The include directory of LAYER: links to the source folders it may use, nothing else.
function(qelbas_layer_root layer out)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  # Links left from an earlier order go; only the links themselves are removed, never what
  # they point to.
  file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  foreach(entry ${entries})
    get_filename_component(folder ${entry} NAME)
    if(IS_SYMLINK ${entry} AND NOT folder IN_LIST QELBAS_LAYER_SEES_${layer})
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(folder ${QELBAS_LAYER_SEES_${layer}})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The library TARGET of LAYER from the sources of src/LAYER/ (those matching EXCLUDE left out),
# with that layer's include directory.
function(qelbas_add_layer layer target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXCLUDE" "")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  qelbas_layer_root(${layer} root)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
endfunction()
