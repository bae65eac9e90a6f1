# The grid director's sources and the rotation item, compiled once as the deliverable's own (QZVentryGrid links
# them) for the programs that link them in to reach the director's state as well: the director's tests, the
# ThreadSanitizer build's two grid test programs and the grid's benchmark.
function(qz_add_ventrygrid_director_objects)
  if(TARGET qzventrygrid_component)
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/halvora/qzventrygrid)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/director/*.cpp)
  qz_add_core_library(qzventrygrid_component SOURCES ${sources} ${dir}/src/coqzrotationitem.cpp
                      LIBS qzactorframework halvoracommon qzframework qzregistry qzkernel qzidl)
  target_include_directories(qzventrygrid_component PUBLIC ${dir}/src/director ${dir}/src)
endfunction()
