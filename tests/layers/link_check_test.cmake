# The shared-library link check on a small tree of three layers: `low` calls into the layer
# below it, which it declares, and into the one above it, which it does not. The include
# check cannot see the second call (the function is declared by hand, no header included);
# the link must refuse it, and only it.
#
#   cmake -DLAYERS_MODULE=<cmake/layers.cmake> -DWORK=<scratch folder> -DGENERATOR=<gen> -P link_check_test.cmake
cmake_minimum_required(VERSION 3.25)

set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${tree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(layer_link_probe LANGUAGES CXX)
set(OSTRI_LAYER_LINK_CHECK ON)
include(\"${LAYERS_MODULE}\")
ostri_layer(base)
ostri_layer(low DEPS base)
ostri_layer(high DEPS low)
ostri_check_layers()
")
file(WRITE "${tree}/src/base/base.cpp" "int base_answer() { return 1; }\n")
file(WRITE "${tree}/src/low/low.cpp" "int base_answer();\nint high_answer();\nint low_answer() { return base_answer() + high_answer(); }\n")
file(WRITE "${tree}/src/high/high.cpp" "int low_answer();\nint high_answer() { return 2; }\nint high_total() { return low_answer(); }\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S "${tree}" -B "${WORK}/build" -G "${GENERATOR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe tree did not configure: ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/build" --target ostri_base
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a layer with no outside call failed to link: ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/build" --target ostri_low
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "a call into an undeclared layer linked")
endif()
if(NOT text MATCHES "undefined reference to `high_answer\\(\\)'")
  message(FATAL_ERROR "the link failed without naming the undeclared call: ${text}")
endif()
if(text MATCHES "undefined reference to `base_answer")
  message(FATAL_ERROR "the call into a declared layer was refused too: ${text}")
endif()
