# Use ccache when present. The base directory is the source root and the
# directory hash is off, so a fresh clone in another folder hits the cache
# that an earlier clone filled. The settings travel in the launcher itself;
# pch_defines lets ccache serve the compiles that use the test binaries'
# precompiled header (cmake/Targets.cmake).
find_program(QOVIX_CCACHE ccache)
if(QOVIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_qovix_launcher
      "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=true;CCACHE_SLOPPINESS=pch_defines,time_macros;${QOVIX_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER "${_qovix_launcher}" CACHE STRING "")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${_qovix_launcher}" CACHE STRING "")
endif()
