# Installs the build into PREFIX and checks that the program landed in bin/
# and runs there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(program ${PREFIX}/bin/tolvern-orlan-mcp-server)
if(NOT EXISTS ${program})
  message(FATAL_ERROR "${program} was not installed")
endif()
# A signal or a hang fails it too (rc is then a text, not 0).
execute_process(COMMAND ${program} version RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 20)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Version")
  message(FATAL_ERROR "installed program did not run: ${rc} ${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
