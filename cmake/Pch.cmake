# Precompiled headers. Each kind is built once, by an owner target of its
# own, and reused by every target of that kind, so all of them compile with
# the same flags (a PCH built with other flags, -pthread or not among them,
# is passed over and its headers parsed from text). The lists hold only the standard library,
# gtest and our own include-guarded headers: a source that leaves one of them
# out compiles as it would without them.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.
#
#   base        every library: the standard library, errors, JSON
#   orlan       the Orlan API client and tools and their tests: base, the
#               data model, the operation pattern, MCP and the toolsets;
#               nothing of the tools themselves (tools.h, tools.def), whose
#               rows would rebuild the data model and the client
#   test        every other test: gtest and base
# The Orlan tests read gtest from text: that costs them no more than a PCH
# holding it too would take to load, and such a PCH takes long to build.
set(_tolvern_pch_std
  <algorithm> <any> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <type_traits> <utility>
  <variant> <vector>)
set(_tolvern_pch_base ${_tolvern_pch_std} lib/support/error.h lib/json/json.h)
set(_tolvern_pch_orlan ${_tolvern_pch_base}
  lib/records/records.h
  lib/services/platform/api/models/models.h
  lib/services/platform/api/client/operation.h
  lib/mcp/mcp.h
  lib/logging/logging.h
  lib/services/toolsets/toolsets.h
  lib/services/toolsets/params.h
  lib/services/toolsets/results.h)
set(_tolvern_pch_test <gtest/gtest.h> ${_tolvern_pch_base})

# tolvern_pch(TARGET KIND): TARGET compiles with the precompiled headers of KIND.
function(tolvern_pch target kind)
  set(owner tolvern_pch_${kind})
  if(NOT TARGET ${owner})
    if(NOT DEFINED _tolvern_pch_${kind})
      message(FATAL_ERROR "tolvern_pch: no headers of kind ${kind}")
    endif()
    set(src ${PROJECT_BINARY_DIR}/pch/${kind}.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The owner of the ${kind} precompiled header; its object is not linked.\n")
    endif()
    add_library(${owner} OBJECT ${src})
    if(kind MATCHES "^test")
      target_link_libraries(${owner} PRIVATE GTest::gtest)
    endif()
    set(headers)
    foreach(h IN LISTS _tolvern_pch_${kind})
      if(h MATCHES "^<")
        list(APPEND headers ${h})
      else()
        list(APPEND headers ${PROJECT_SOURCE_DIR}/${h})
      endif()
    endforeach()
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
