# Copies the site database's SQL files next to the programs (build/db), where the loader looks for them.
file(GLOB_RECURSE QZ_DB_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}
     ${CMAKE_CURRENT_LIST_DIR}/schema/*.sql ${CMAKE_CURRENT_LIST_DIR}/procedures/*.sql
     ${CMAKE_CURRENT_LIST_DIR}/postgres/*.sql)
foreach(f IN LISTS QZ_DB_FILES)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${f} ${CMAKE_BINARY_DIR}/db/${f} COPYONLY)
endforeach()
