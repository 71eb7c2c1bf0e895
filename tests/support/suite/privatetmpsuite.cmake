# z2_private_tmp_suite(<test program>): the program and every program it
# starts run in a /tmp of their own (privatetmpsuite.cpp), with the sources
# and the build tree still reachable.
function(z2_private_tmp_suite target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/suite/privatetmpsuite.cpp)
  target_compile_definitions(${target} PRIVATE Z2_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
