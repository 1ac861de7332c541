# The diagnostics tool: part of tolvern_cmd; its test builds it with the log
# path store alone, without the rest of the program.
target_sources(tolvern_cmd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp)
tolvern_test(diagnostics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logfile.cpp
  LIBS tolvern_toolsets tolvern_translations tolvern_logging tolvern_utils)
