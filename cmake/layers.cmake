# The back end's layers: one library per src/ folder (ostri_<folder>), each linked only to
# the layers it declares, and a build step that refuses an include climbing a layer.
#
# Every .cpp of a folder is picked up without touching the list; a folder with no source yet
# is an interface library. Entry points (app/main.cpp, app/host_main.cpp) and GTK code (files
# named *_gtk.cpp) stay out.
#
# The include check is the quick first guard. OSTRI_LAYER_LINK_CHECK builds every layer as a
# shared library linked with -z defs, so that a call into a layer it does not declare fails
# to link whatever the include says.
option(OSTRI_LAYER_LINK_CHECK "Build the layers as shared libraries whose every symbol must resolve through their declared layers" OFF)
if(OSTRI_LAYER_LINK_CHECK AND OSTRI_SANITIZE)
  message(FATAL_ERROR "OSTRI_LAYER_LINK_CHECK and OSTRI_SANITIZE do not go together: sanitizer run-times leave symbols for the executable")
endif()
# A sanitizer build only runs the test suites: shared layer libraries keep each of the
# hundred-odd test executables small instead of each carrying the whole instrumented back end.
if(OSTRI_LAYER_LINK_CHECK OR OSTRI_SANITIZE)
  set(OSTRI_LAYER_KIND SHARED)
else()
  set(OSTRI_LAYER_KIND STATIC)
endif()

set(OSTRI_LAYER_SPEC "")
add_custom_target(ostri_layer_check DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)

# ostri_layer(<folder> [DEPS <layer>...] [LIBS <library>...])
function(ostri_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPS;LIBS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/src/(app/(main|host_main)|platform/run_keeper_main)\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_gtk\\.cpp$")
  set(target ostri_${name})
  list(TRANSFORM arg_DEPS PREPEND ostri_ OUTPUT_VARIABLE dep_targets)
  if(sources)
    add_library(${target} ${OSTRI_LAYER_KIND} ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${dep_targets} ${arg_LIBS})
    if(OSTRI_LAYER_LINK_CHECK)
      target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
    add_dependencies(${target} ostri_layer_check)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${dep_targets} ${arg_LIBS})
  endif()
  list(JOIN arg_DEPS "," deps_text)
  set(OSTRI_LAYER_SPEC ${OSTRI_LAYER_SPEC} "${name}=${deps_text}" PARENT_SCOPE)
endfunction()

# ostri_check_layers(ENTRY_POINTS <file>...): after the last ostri_layer. The check runs before
# any layer compiles, and again whenever a source changes.
function(ostri_check_layers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ENTRY_POINTS")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h)
  # One target that builds every layer library (what the link check needs, without the rest).
  add_custom_target(ostri_layers)
  foreach(entry IN LISTS OSTRI_LAYER_SPEC)
    string(REGEX REPLACE "=.*$" "" layer "${entry}")
    add_dependencies(ostri_layers ostri_${layer})
  endforeach()
  list(JOIN OSTRI_LAYER_SPEC "|" spec_text)
  list(JOIN arg_ENTRY_POINTS "|" entry_text)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_SOURCE_DIR}/src "-DLAYERS=${spec_text}"
            "-DENTRY_POINTS=${entry_text}" -DSTAMP=${CMAKE_BINARY_DIR}/layers.checked
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake
    DEPENDS ${all_sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${CMAKE_SOURCE_DIR}/CMakeLists.txt
    COMMENT "Checking the back end's layers"
    VERBATIM)
endfunction()
