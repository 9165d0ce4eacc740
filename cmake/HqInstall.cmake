# What `cmake --install` puts where: the programs in bin/, the modules with the libraries they and
# the programs share in lib/srvhatch/ (the folder the kernel looks in beside bin/), the examples
# in share/srvhatch/examples/ and the documentation in share/doc/srvhatch/. The build generators,
# the test programs and the modules only tests load stay in the build tree; so does hqcluster,
# which runs the examples with the source tree's test broker and grid.
set(HQ_INSTALL_MODULE_DIR lib/srvhatch)

set(hq_programs srvhatch metaserver hqserver hqcall hqcheckconfig hqcomclient hqconnect hqlbpeer
    hqqueue hqrepo hquuid)
set(hq_test_modules hqsample1 hqsample2 hqpicktest)

function(hq_install_rules)
  get_property(modules GLOBAL PROPERTY HQ_MODULES)
  list(REMOVE_ITEM modules ${hq_test_modules})
  set(libraries ${modules} hostkernel hqcom)
  foreach(program ${hq_programs})
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${HQ_INSTALL_MODULE_DIR}")
      install(TARGETS ${program} RUNTIME DESTINATION bin)
    endif()
  endforeach()
  foreach(library ${libraries})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${library} LIBRARY DESTINATION ${HQ_INSTALL_MODULE_DIR})
  endforeach()
  # The sample server's sources are built, not installed.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/srvhatch/examples
          PATTERN hqserver EXCLUDE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/srvhatch)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/srvhatch)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL hq_install_rules)
