# Compiles files into the program as a read-only file tree.
#
# As a module: tolvern_embed(<out-var> FUNCTION <c++ function> NAMESPACE <ns>
#   BASE <dir> FILES <paths relative to BASE>...) adds a build step that
# writes a .cpp defining `const embed::EmbeddedFS& <function>()` in <ns>;
# the file's path is stored in <out-var>.
# As a script (cmake -P) it writes that .cpp.

if(CMAKE_SCRIPT_MODE_FILE)
  set(_body "")
  set(_table "")
  set(_i 0)
  string(REPLACE "|" ";" FILES "${FILES}")
  foreach(_rel IN LISTS FILES)
    file(READ "${BASE}/${_rel}" _hex HEX)
    string(LENGTH "${_hex}" _len)
    math(EXPR _size "${_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
    # A trailing zero keeps empty files legal C++.
    string(APPEND _body "const unsigned char f${_i}[] = {\n${_bytes}0};\n")
    string(APPEND _table "    {\"${_rel}\", f${_i}, ${_size}},\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  file(WRITE "${OUT}.tmp"
"// Generated from the embedded files; do not edit.
#include \"lib/embed/embedded_fs.h\"

namespace ${NAMESPACE} {
namespace {
${_body}
const embed::EmbeddedFile kFiles[] = {
${_table}};
}  // namespace

const embed::EmbeddedFS& ${FUNCTION}() {
  static const embed::EmbeddedFS fs(kFiles, sizeof kFiles / sizeof kFiles[0]);
  return fs;
}

}  // namespace ${NAMESPACE}
")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(TOLVERN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tolvern_embed out_var)
  cmake_parse_arguments(E "" "FUNCTION;NAMESPACE;BASE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_FUNCTION}.cpp)
  set(deps "")
  foreach(f IN LISTS E_FILES)
    list(APPEND deps ${E_BASE}/${f})
  endforeach()
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DBASE=${E_BASE}" "-DFUNCTION=${E_FUNCTION}"
            "-DNAMESPACE=${E_NAMESPACE}" "-DFILES=${files_arg}" -P ${TOLVERN_EMBED_SCRIPT}
    DEPENDS ${deps} ${TOLVERN_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FUNCTION}"
    VERBATIM)
  # Every generated source names its arrays alike: never batched with another.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
