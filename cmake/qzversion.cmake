# Version information of every program and shared library of the tree: one ELF section ".qz_version" that
# platform/base's GetFileVersionInfoSizeW/GetFileVersionInfoW/VerQueryValueW read back from the file.
#
# A target may set, before the end of the configuration:
#   QZ_FILE_VERSION      "a.b.c.d" (default: the project's version, missing parts 0)
#   QZ_PRODUCT_VERSION   "a.b.c.d" (default: the project's version)
#   QZ_FILE_DESCRIPTION  text (default: the target's name)
#   QZ_PRODUCT_NAME      text (default: "Ventry")
# Texts are ASCII without control characters.
#
# Section layout, little-endian, written field by field:
#   "QZVI"                       4 bytes
#   u16 layout                   1
#   u16 x 4 file version         major, minor, build, revision
#   u16 x 4 product version
#   u16 language, u16 code page  0x0409, 0x04B0 (U.S. English, UTF-16)
#   u16 string count
#   per string: u16 name length, name (UTF-16 units), u16 value length, value (UTF-16 units)
# in the order FileDescription, FileVersion, ProductVersion, ProductName.

define_property(TARGET PROPERTY QZ_FILE_VERSION BRIEF_DOCS "file version a.b.c.d of .qz_version")
define_property(TARGET PROPERTY QZ_PRODUCT_VERSION BRIEF_DOCS "product version a.b.c.d of .qz_version")
define_property(TARGET PROPERTY QZ_FILE_DESCRIPTION BRIEF_DOCS "FileDescription of .qz_version")
define_property(TARGET PROPERTY QZ_PRODUCT_NAME BRIEF_DOCS "ProductName of .qz_version")

# Four parts of a version text, each 0..65535, into OUT as a list.
function(qz_version_parts text out)
  if(NOT text MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "version \"${text}\" is not a.b.c.d")
  endif()
  string(REPLACE "." ";" parts "${text}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  foreach(p IN LISTS parts)
    if(p GREATER 65535)
      message(FATAL_ERROR "version \"${text}\": a part is above 65535")
    endif()
  endforeach()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

# Appends the bytes of a 16-bit value to the list named BYTES.
macro(qz_version_u16 value)
  math(EXPR _lo "(${value}) & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _hi "((${value}) >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND bytes ${_lo} ${_hi})
endmacro()

# Appends a text as its length and UTF-16 units to the list named BYTES.
macro(qz_version_text text)
  if(NOT "${text}" MATCHES "^[ -~]*$")
    message(FATAL_ERROR "version text \"${text}\" is not printable ASCII")
  endif()
  string(LENGTH "${text}" _len)
  qz_version_u16(${_len})
  string(HEX "${text}" _hex)
  string(REGEX MATCHALL ".." _units "${_hex}")
  foreach(_u IN LISTS _units)
    list(APPEND bytes 0x${_u} 0x0)
  endforeach()
endmacro()

function(qz_embed_version target)
  get_target_property(file_version ${target} QZ_FILE_VERSION)
  get_target_property(product_version ${target} QZ_PRODUCT_VERSION)
  get_target_property(description ${target} QZ_FILE_DESCRIPTION)
  get_target_property(product ${target} QZ_PRODUCT_NAME)
  set(project_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
  if(PROJECT_VERSION_TWEAK)
    string(APPEND project_version .${PROJECT_VERSION_TWEAK})
  endif()
  if(NOT file_version)
    set(file_version ${project_version})
  endif()
  if(NOT product_version)
    set(product_version ${project_version})
  endif()
  if(NOT description)
    set(description ${target})
  endif()
  if(NOT product)
    set(product Ventry)
  endif()
  qz_version_parts(${file_version} file_parts)
  qz_version_parts(${product_version} product_parts)
  list(JOIN file_parts "." file_text)
  list(JOIN product_parts "." product_text)

  set(bytes 0x51 0x5A 0x56 0x49)  # "QZVI"
  qz_version_u16(1)
  foreach(p IN LISTS file_parts product_parts)
    qz_version_u16(${p})
  endforeach()
  qz_version_u16(0x0409)
  qz_version_u16(0x04B0)
  qz_version_u16(4)
  foreach(pair "FileDescription;${description}" "FileVersion;${file_text}" "ProductVersion;${product_text}"
          "ProductName;${product}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    qz_version_text("${name}")
    qz_version_text("${value}")
  endforeach()
  list(JOIN bytes ", " QZ_VERSION_BYTES)

  set(source ${PROJECT_BINARY_DIR}/qzversion/${target}.cpp)
  set(QZ_VERSION_TARGET ${target})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qzversion.cpp.in ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Gives every program and shared library defined in the tree its section; runs once the whole tree is read.
function(qz_embed_versions)
  qz_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    qz_embed_version(${t})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qz_embed_versions)
