# Build flags shared by every target, and the layer libraries.

option(KAVO_WERROR "Treat compiler warnings as errors" OFF)
set(KAVO_SANITIZE "" CACHE STRING
  "Sanitizers for every target, a list such as address;undefined or thread")

# Linked (PRIVATE) by every target we compile, so that warnings and
# sanitizers reach each of them without leaking into other projects' code.
add_library(kavo_flags INTERFACE)
target_compile_options(kavo_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(KAVO_WERROR)
  target_compile_options(kavo_flags INTERFACE -Werror)
endif()
if(KAVO_SANITIZE)
  list(JOIN KAVO_SANITIZE "," kavo_sanitizers)
  # Any report is a failure: undefined behaviour stops the program like an
  # address error does, instead of printing and going on.
  target_compile_options(kavo_flags INTERFACE
    -fsanitize=${kavo_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kavo_flags INTERFACE -fsanitize=${kavo_sanitizers})
endif()

# kavo_layer(NAME SOURCES files... HEADERS files... LINKS targets...)
#
# A layer sees its own headers and those of the layers it links, nothing
# above: its include root holds links to its own headers only (as
# "<folder>/<name>.h" under src/), so an include of an upper layer's header
# is not found and the build stops there.
function(kavo_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;HEADERS;LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS L_HEADERS)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${header} ${root}/${rel} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_LINKS} PRIVATE kavo_flags)
endfunction()

# kavo_layer_files(SOURCES_VAR HEADERS_VAR FOLDERS folders...):
# the .cpp and .h files directly in the given folders under src/.
function(kavo_layer_files out_sources out_headers)
  cmake_parse_arguments(F "" "" "FOLDERS" ${ARGN})
  set(sources)
  set(headers)
  foreach(folder IN LISTS F_FOLDERS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    list(APPEND sources ${s})
    list(APPEND headers ${h})
  endforeach()
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_headers} ${headers} PARENT_SCOPE)
endfunction()
