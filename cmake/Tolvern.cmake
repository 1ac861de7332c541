include(${CMAKE_CURRENT_LIST_DIR}/Pch.cmake)

# tolvern_test(NAME SOURCES files... LIBS targets... [PCH kind]): one
# GoogleTest binary registered with CTest, one CTest entry per test case,
# compiled with the precompiled headers of its kind (test by default).
function(tolvern_test name)
  if(NOT TOLVERN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PCH" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_PCH)
    set(T_PCH test)
  endif()
  tolvern_pch(${name} ${T_PCH})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
