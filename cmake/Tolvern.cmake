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

# tolvern_unit_test(SOURCES files... LIBS targets...): the tests of a lower
# library, compiled into the one binary unit_test (tests/unit), where they
# share their unity batches: a binary of their own would spend most of its
# compile loading the same headers. ctest still runs each test on its own.
function(tolvern_unit_test)
  if(NOT TOLVERN_BUILD_TESTS)
    return()
  endif()
  if(TARGET unit_test)
    message(FATAL_ERROR "tolvern_unit_test in ${CMAKE_CURRENT_SOURCE_DIR}: list it before tests/unit in TOLVERN_DIRS")
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY TOLVERN_UNIT_TEST_SOURCES ${src})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOLVERN_UNIT_TEST_LIBS ${T_LIBS})
endfunction()
