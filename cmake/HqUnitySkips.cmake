# Sources that compile alone in a unity build: each defines a file-local helper under a name that
# another file of its target also uses (mostly copies of one helper, to be shared in time), or
# holds a definition that a program replaces with its own
# (hatcher/core/operator/operator_admin.cpp, the operator fuzz target's stand-in), which works only
# while it is an archive member of its own. A file is marked in every folder's scope, since a
# folder may compile another's files.
include(HqUnitySkipList)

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
