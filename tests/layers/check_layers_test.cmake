# The layer check on small source trees: each case writes a tree, runs the check and
# expects it to pass or to fail naming the offending include.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(layers "core=|platform=core|latex=platform|files=latex,platform|styles=files|ai=styles,files|app=ai,files|shell=app")
set(failures "")

# check_case(name expect_ok expected_regex file=content ...): in content, ' stands for ".
function(check_case name expect_ok expected_text)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  foreach(spec IN LISTS ARGN)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${spec}")
    string(REPLACE "'" "\"" content "${CMAKE_MATCH_2}")
    file(WRITE "${root}/${CMAKE_MATCH_1}" "${content}\n")
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${root} -DLAYERS=${layers} -DENTRY_POINTS=app/main.cpp
            -DSTAMP=${root}.stamp -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    set(failures ${failures} "${name}: expected to pass, failed with: ${text}" PARENT_SCOPE)
  elseif(NOT expect_ok AND rc EQUAL 0)
    set(failures ${failures} "${name}: expected to be refused, passed" PARENT_SCOPE)
  elseif(NOT expect_ok AND NOT text MATCHES "${expected_text}")
    set(failures ${failures} "${name}: refused without naming '${expected_text}': ${text}" PARENT_SCOPE)
  elseif(expect_ok AND NOT EXISTS "${root}.stamp")
    set(failures ${failures} "${name}: passed without touching its stamp" PARENT_SCOPE)
  endif()
endfunction()

check_case(own_and_lower_layers TRUE ""
  "core/a.hpp=#pragma once"
  "platform/p.cpp=#include 'platform/p.hpp'\n#include 'core/a.hpp'"
  "files/f.cpp=#include 'latex/l.hpp'\n#include 'core/a.hpp'")
check_case(entry_point_reaches_everything TRUE ""
  "app/main.cpp=#include 'shell/window.hpp'")
# Headers that are not ours (no such file under src/) and local ones beside the file pass,
# also when their first component happens to share a layer's name.
check_case(system_and_local_includes_ignored TRUE ""
  "core/a.cpp=#include <shell/not_ours.h>\n#include 'a_local.hpp'\n#include 'nlohmann/json.hpp'\n#include <vector>"
  "core/a_local.hpp=#pragma once")
check_case(relative_include_into_own_or_lower_layer TRUE ""
  "core/a.hpp=#pragma once"
  "files/deep/f.hpp=#pragma once"
  "files/f.cpp=#include './deep/f.hpp'\n#include '../core/a.hpp'\n#include <core/a.hpp>")
check_case(lower_layer_includes_upper FALSE "src/latex/l.cpp: #include \"files/f.hpp\" climbs a layer"
  "latex/l.cpp=#include 'files/f.hpp'")
check_case(core_includes_platform FALSE "src/core/c.hpp: .*platform/dialogs.hpp\" climbs a layer"
  "core/c.hpp=  #  include 'platform/dialogs.hpp'")
check_case(styles_includes_ai FALSE "styles/assist.cpp: #include \"ai/prompt.hpp\" climbs a layer: styles/ may include only styles, files"
  "styles/assist.cpp=#include 'ai/prompt.hpp'")
check_case(sibling_reached_only_through_deps FALSE "app/tool_table.cpp: #include \"shell/identity.hpp\""
  "app/tool_table.cpp=#include 'ai/chat.hpp'\n#include 'shell/identity.hpp'")
check_case(nested_folder_counts_as_its_layer FALSE "src/files/deep/x.cpp"
  "files/deep/x.cpp=#include 'app/dispatcher.hpp'")
# Every spelling of a climbing include is refused once it lands in an upper layer's folder.
check_case(angle_include_climbs FALSE "src/styles/s.cpp: #include <ai/settings.hpp> climbs a layer"
  "ai/settings.hpp=#pragma once"
  "styles/s.cpp=#include <ai/settings.hpp>")
check_case(dot_dot_include_climbs FALSE "src/styles/s.cpp: #include \"../ai/settings.hpp\" climbs a layer"
  "ai/settings.hpp=#pragma once"
  "styles/s.cpp=#include '../ai/settings.hpp'")
check_case(dot_dot_through_own_folder_climbs FALSE "src/latex/sub/x.hpp: #include \"../../files/f.hpp\" climbs"
  "files/f.hpp=#pragma once"
  "latex/sub/x.hpp=#include '../../files/f.hpp'")
check_case(spaced_and_unspaced_spellings_climb FALSE "src/core/c.cpp: #include\"app/x.hpp\" climbs.*\n.*src/core/c.cpp: # include < platform/p.hpp > climbs"
  "app/x.hpp=#pragma once"
  "platform/p.hpp=#pragma once"
  "core/c.cpp=#include'app/x.hpp'\n   # include < platform/p.hpp >")
check_case(include_leaving_src FALSE "src/ai/a.cpp: #include \"../../tests/helper.hpp\" reaches outside the layer folders"
  "../tests/helper.hpp=#pragma once"
  "ai/a.cpp=#include '../../tests/helper.hpp'")
check_case(undeclared_folder FALSE "src/extras/ is not a declared layer"
  "extras/e.cpp=#include 'core/a.hpp'")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
