# Shared libraries that are opened side by side in one process export only their own C names.
# Ten modules export the same thirteen contract functions; with default ELF rules the first one loaded
# would serve every later caller. So each library hides everything (visibility and a version script;
# hidden symbols are never made GNU-unique), binds its own references to itself (-Bsymbolic) and
# leaves no symbol undefined.

# quentava_export_only(target SYMBOLS name...)
function(quentava_export_only target)
  cmake_parse_arguments(ARG "" "" "SYMBOLS" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARG_SYMBOLS ";\n    " names)
  file(WRITE ${script}.in "{\n  global:\n    ${names};\n  local:\n    *;\n};\n")
  configure_file(${script}.in ${script} COPYONLY)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic -Wl,-z,defs)
endfunction()

set(QUENTAVA_CONTRACT_SYMBOLS createSession deleteSession getCallback getCallbackParam getHelp
    getLastError setSConfig getSConfig setNConfig getNConfig setJConfig getJConfig bindCallback)

# quentava_add_module(name SOURCES ... [LIBS ...] [EXTRA_SYMBOLS ...])
# Builds lib<name>.so, exporting the thirteen contract functions and any extra names the module owns.
# Logic worth testing from the inside lives in a static library of the module's, listed in LIBS.
function(quentava_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;EXTRA_SYMBOLS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE module_contract ${ARG_LIBS})
  quentava_warnings(${name})
  quentava_export_only(${name} SYMBOLS ${QUENTAVA_CONTRACT_SYMBOLS} ${ARG_EXTRA_SYMBOLS})
  quentava_stage_library(${name})
endfunction()

# quentava_hidden_library(name SOURCES ...): a static library meant to be linked into exported
# libraries; compiled like them, so that nothing of it leaks out of the library that links it.
function(quentava_hidden_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  quentava_warnings(${name})
endfunction()
