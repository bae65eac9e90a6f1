# Proxy and stub code generated from interface descriptions (JSON, see tools/qzpsgen.py), so that no proxy is
# written by hand: a remotable interface gets its proxy and stub by adding its description.
#
#   qz_proxy_stub_sources(<out-var> DESCRIPTIONS <file.json>... [IMPORTS <file.json>...])
#       generates one source per description into the current binary directory and returns their paths;
#       IMPORTS are descriptions of base interfaces described elsewhere (the platform's own are always
#       imported).
#   qz_add_proxy_stub(<target> DESCRIPTIONS <file.json>... [IMPORTS ...] [LIBS <libraries>...])
#       a shared library of the generated code, linking qzrpc and LIBS (which provide the interfaces'
#       headers). A program that links it can call those interfaces across processes: the generated code
#       registers itself when the library loads, so the library is linked even where no symbol of it is used.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter by path: imported targets are visible only in this directory, the function is called from
# others.
set(QZ_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "Python interpreter of the proxy/stub generator")

set(QZ_PSGEN ${CMAKE_CURRENT_LIST_DIR}/../tools/qzpsgen.py CACHE INTERNAL "proxy/stub generator")
set(QZ_PLATFORM_DESCRIPTIONS ${CMAKE_CURRENT_LIST_DIR}/../idl/com.json CACHE INTERNAL
    "descriptions of the platform's remotable interfaces")

function(qz_proxy_stub_sources out)
  cmake_parse_arguments(A "" "" "DESCRIPTIONS;IMPORTS" ${ARGN})
  set(imports ${QZ_PLATFORM_DESCRIPTIONS} ${A_IMPORTS})
  set(sources)
  foreach(description IN LISTS A_DESCRIPTIONS)
    get_filename_component(description ${description} ABSOLUTE)
    get_filename_component(stem ${description} NAME_WE)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/proxystub/${stem}_ps.cpp)
    set(import_args)
    foreach(import IN LISTS imports)
      get_filename_component(import ${import} ABSOLUTE)
      if(NOT import STREQUAL description)
        list(APPEND import_args --import ${import})
      endif()
    endforeach()
    add_custom_command(
      OUTPUT ${generated}
      COMMAND ${QZ_PYTHON3} ${QZ_PSGEN} --out ${generated} ${import_args} ${description}
      DEPENDS ${QZ_PSGEN} ${description} ${imports}
      COMMENT "Generating proxies and stubs from ${stem}.json"
      VERBATIM)
    list(APPEND sources ${generated})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(qz_add_proxy_stub target)
  cmake_parse_arguments(A "" "" "DESCRIPTIONS;IMPORTS;LIBS" ${ARGN})
  qz_proxy_stub_sources(sources DESCRIPTIONS ${A_DESCRIPTIONS} IMPORTS ${A_IMPORTS})
  qz_add_platform_library(${target} SOURCES ${sources} LIBS qzrpc ${A_LIBS})
  target_link_options(${target} INTERFACE "LINKER:--no-as-needed")
endfunction()
