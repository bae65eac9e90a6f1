# The layering check (cmake/layers.cmake) on small graphs with a planted fault each, and the configure-time
# reading of which deliverable a path lies in, on a small tree of its own. Run by the CTest test
# "layering_check": cmake -DWORK=<scratch directory> -P cmake/layers_test.cmake.

cmake_minimum_required(VERSION 3.25)

if(NOT WORK)
  message(FATAL_ERROR "usage: cmake -DWORK=<scratch directory> -P cmake/layers_test.cmake")
endif()
set(layers ${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

# A graph that passes: an edge down, a target's own sources and include directories, the actor groups' folders
# of a deliverable, and its ThreadSanitizer build in a sub-folder compiling the deliverable's sources; a
# deliverable's core library named after its directory, which its tests link too, and a core library that
# another directory's core library links as well (shared code, named for what it holds).
set(clean
    "halvora/qzact QZAct halvora -> common/framework qzframework common"
    "halvora/qzact QZAct source halvora/qzact/src/coqzact.cpp in halvora/qzact"
    "halvora/qzactors QZActors include halvora/qzactors/basic/src in halvora/qzactors"
    "halvora/qzgreenroom/tsan qzgreenroom_tsan_tests source halvora/qzgreenroom/src/coqzgreenroom.cpp in halvora/qzgreenroom"
    "testing qztesting source testing/src/main.cpp in testing"
    "site QZAct"
    "halvora/qzact qzact_tests halvora -> halvora/testing halvoratesting halvora"
    "core halvora/qzact qzact_component"
    "halvora/qzact QZAct halvora -> halvora/qzact qzact_component halvora"
    "halvora/qzact qzact_tests halvora -> halvora/qzact qzact_component halvora"
    "core common/qzhousekeeper qzmemorystatistics"
    "core transvyn/catchbay catchbay_component"
    "core halvora/qzventrygrid/tsan qzventrygrid_component"
    "site QZHousekeeper"
    "site catchbay"
    "common/qzhousekeeper QZHousekeeper common -> common/qzhousekeeper qzmemorystatistics common"
    "transvyn/catchbay catchbay transvyn -> transvyn/catchbay catchbay_component transvyn"
    "transvyn/catchbay catchbay_component transvyn -> common/qzhousekeeper qzmemorystatistics common")

# Each case: a name, the text the check must report ("" when it must pass), then the lines added to the clean
# graph.
set(cases
    "clean||"
    "edge up|link edges up the layers|common/qzlogger QZLogger common -> halvora/qzact QZAct halvora"
    "the site linking test support|QZAct links halvoratestdoubles (halvora/testing/doubles), test support|halvora/qzact QZAct halvora -> halvora/testing/doubles halvoratestdoubles halvora"
    "the site linking test support through a library|qzframework links qztesting (testing), test support|common/framework qzframework common -> testing qztesting testing"
    "another's source|QZScene (halvora/qzscene) has the source halvora/qzactors/basic/src/text.cpp, inside halvora/qzactors|halvora/qzscene QZScene source halvora/qzactors/basic/src/text.cpp in halvora/qzactors"
    "another's tests on the include path|qzcmd1_tests (transvyn/qzcmd1) has the include transvyn/qzfilebeamcast/tests|transvyn/qzcmd1 qzcmd1_tests include transvyn/qzfilebeamcast/tests in transvyn/qzfilebeamcast"
    "a sub-folder reaching into a sibling|qzclockrace_tests (halvora/qzactors/grid/tsan) has the source halvora/qzstagemanager/src/a.cpp|halvora/qzactors/grid/tsan qzclockrace_tests source halvora/qzstagemanager/src/a.cpp in halvora/qzstagemanager"
    "a name that only begins like the target's directory|QZActors (halvora/qzactors) has the include halvora/qzact/tests|halvora/qzactors QZActors include halvora/qzact/tests in halvora/qzact"
    "a deliverable's core library under another suffix|qzscene_internal (halvora/qzscene), the core library of QZScene, should be named qzscene_component|core halvora/qzscene qzscene_internal|site QZScene|halvora/qzscene QZScene halvora -> halvora/qzscene qzscene_internal halvora"
    "a component name in another deliverable's directory|qzscene_component (halvora/qzact) names a deliverable of another directory|core halvora/qzact qzscene_component"
    "a deliverable nested in the target's directory|QZScene (halvora/qzscene) has the include halvora/qzscene/gridscene/tests|halvora/qzscene QZScene include halvora/qzscene/gridscene/tests in halvora/qzscene/gridscene")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  list(SUBLIST parts 2 -1 extra)
  set(graph ${WORK}/graph_${n}.txt)
  math(EXPR n "${n} + 1")
  set(lines ${clean} ${extra})
  list(JOIN lines "\n" text)
  file(WRITE ${graph} "${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${graph} -P ${layers}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out} ${err}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: the check failed: ${said}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: the check passed")
  else()
    string(FIND "${said}" "${expected}" at)
    if(at LESS 0)
      list(APPEND failures "${name}: the check did not say \"${expected}\": ${said}")
    endif()
  endif()
endforeach()

# Which deliverable a path lies in: the nearest directory with a CMakeLists.txt above its src/ or tests/ folder.
set(PROJECT_SOURCE_DIR ${WORK}/tree)
foreach(dir halvora/qzactors halvora/qzactors/grid/tsan halvora/qzscene halvora/qzscene/gridscene)
  file(WRITE ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt "")
endforeach()
include(${layers})
foreach(row "halvora/qzactors/basic/src/a.cpp=halvora/qzactors"
            "halvora/qzactors/grid/tests/clockrace_test.cpp=halvora/qzactors"
            "halvora/qzscene/gridscene/tests=halvora/qzscene/gridscene"
            "halvora/qzscene/tests/helper/x.h=halvora/qzscene"
            "halvora/qzactors/grid/tsan/src/b.cpp=halvora/qzactors/grid/tsan"
            "halvora/qzactors/include/qzactors/a.h="
            "halvora/qzactors/module/qzactors.cpp=")
  string(REPLACE "=" ";" row "${row}")
  list(GET row 0 path)
  list(GET row 1 expected)
  qz_path_deliverable(${PROJECT_SOURCE_DIR}/${path} owner)
  if(NOT "${owner}" STREQUAL "${expected}")
    list(APPEND failures "${path} lies in \"${owner}\", not \"${expected}\"")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the layering check:\n  ${text}")
endif()
message(STATUS "the layering check finds each planted fault")
