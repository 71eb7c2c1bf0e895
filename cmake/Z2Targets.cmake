# Helpers shared by the library, test, fuzz and benchmark folders.

set(Z2_WARNINGS -Wall -Wextra)

# z2_library(NAME SOURCE_DIRS... [DEPS targets...] [SYSTEM_LIBS libs...])
# One static library from every .cpp file of the given folders.
function(z2_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;SYSTEM_LIBS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${Z2_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
  set_property(GLOBAL APPEND PROPERTY Z2_LIBRARIES ${name})
endfunction()

# The library target that holds the sources of libs/<folder>. The launcher
# is a program without a library of ours: its tests run it and link only the
# foundation.
function(z2_target_of_folder folder out)
  if(folder STREQUAL "base" OR folder STREQUAL "openssl" OR folder STREQUAL "launcher")
    set(${out} z2base PARENT_SCOPE)
  else()
    set(${out} z2${folder} PARENT_SCOPE)
  endif()
endfunction()
