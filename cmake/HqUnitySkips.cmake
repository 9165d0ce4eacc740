# Sources that compile alone in a unity build. The operator fuzz target replaces a definition of
# operator_admin.cpp with its own stand-in, which works only while that file is an archive member
# of its own. Every other file shares a unit with its target's others, so file-local helpers have
# names of their own. A file is marked in every folder's scope, since a folder may compile
# another's files.
set(HQ_UNITY_SKIPS hatcher/core/operator/operator_admin.cpp)

function(hq_all_directories out dir)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    hq_all_directories(below ${sub})
    list(APPEND dirs ${below})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

if(CMAKE_UNITY_BUILD AND HQ_UNITY_SKIPS)
  hq_all_directories(directories ${CMAKE_SOURCE_DIR})
  list(TRANSFORM HQ_UNITY_SKIPS PREPEND ${CMAKE_SOURCE_DIR}/)
  set_source_files_properties(${HQ_UNITY_SKIPS} DIRECTORY ${directories}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
