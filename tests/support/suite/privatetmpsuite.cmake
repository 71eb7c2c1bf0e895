# z2_private_tmp_suite(<test program> [OWN_X_SERVERS]): the program and
# every program it starts run in a /tmp of their own (privatetmpsuite.cpp),
# with the sources and the build tree still reachable; with OWN_X_SERVERS,
# they reach only the X servers that they start themselves.
function(z2_private_tmp_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 suite "OWN_X_SERVERS" "" "")
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/suite/privatetmpsuite.cpp)
  target_compile_definitions(${target} PRIVATE Z2_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(suite_OWN_X_SERVERS)
    target_compile_definitions(${target} PRIVATE Z2_OWN_X_SERVERS)
  endif()
endfunction()
