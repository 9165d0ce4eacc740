# Sources that compile alone in a unity build (cmake/HqUnitySkips.cmake says why).
set(HQ_UNITY_SKIPS
  hatcher/core/operator/operator_admin.cpp
)
# Test files whose file-local fixtures or helpers share a name with another test file of their
# program (a test program compiles eight files to a unit).
list(APPEND HQ_UNITY_SKIPS
  platform/rux/tests/served_calls_test.cpp
  platform/rux/tests/server_log_test.cpp
)
