# hq_add_module(NAME name SOURCES ... [LIBS ...])
# Builds lib<name>.so as a module of the system: hidden visibility, the runtime support linked in
# privately, bound to its own symbols, and exporting exactly hqextent, hqextver, hqvercn1 and <name>.
# Without this every module would share one hqKernel and one copy of the runtime through ELF
# symbol interposition.
function(hq_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}.map)
  # Written only when it changes: the script is a link dependency of the module.
  file(CONFIGURE OUTPUT ${script}
    CONTENT "{\n  global:\n    hqextent;\n    hqextver;\n    hqvercn1;\n    ${M_NAME};\n  local:\n    *;\n};\n")
  add_library(${M_NAME} SHARED ${M_SOURCES})
  set_target_properties(${M_NAME} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  # The frame's exports come from a static archive: a module that never calls them itself would
  # otherwise be linked without them.
  target_link_options(${M_NAME} PRIVATE -Wl,--version-script=${script} -Wl,-Bsymbolic
    -Wl,--undefined=hqextent -Wl,--undefined=hqextver -Wl,--undefined=hqvercn1)
  # Sanitizer runtimes live in the executable, so sanitized modules keep undefined references.
  if(NOT HQ_SANITIZE AND NOT HQ_BUILD_FUZZ AND NOT HQ_TSAN)
    target_link_options(${M_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${M_NAME} PRIVATE hqrt ${M_LIBS})
  # The export check (runtime/frame) walks every module made here.
  set_property(GLOBAL APPEND PROPERTY HQ_MODULES ${M_NAME})
endfunction()
