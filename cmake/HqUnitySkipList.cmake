# Sources that compile alone in a unity build (cmake/HqUnitySkips.cmake says why).
set(HQ_UNITY_SKIPS
  hatcher/core/operator/operator_admin.cpp
)
