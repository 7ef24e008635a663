# Policy targets: qovix_options (language level, defines, sanitizers; linked
# PUBLIC) and qovix_warnings (linked PRIVATE so dependants are not forced).

add_library(qovix_options INTERFACE)
target_compile_features(qovix_options INTERFACE cxx_std_17)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Everything goes into one shared library whose exports are chosen by hand.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

target_include_directories(qovix_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/gen)
target_compile_definitions(qovix_options INTERFACE
  WEBRTC_POSIX WEBRTC_LINUX QOVIX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
target_link_libraries(qovix_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# __FILE__ reads "media_engine2/..." wherever the build folder is: the compiler
# sees a source either by its absolute path or, through ccache's base folder,
# by its path from the build folder ("../../" inside the tree, longer
# outside), and both prefixes are cut. Debug information keeps full paths.
file(RELATIVE_PATH _qovix_source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
target_compile_options(qovix_options INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(_qovix_source_from_build)
  target_compile_options(qovix_options INTERFACE "-fmacro-prefix-map=${_qovix_source_from_build}/=")
endif()

# A faster linker when the machine has one: lld (the system's ld otherwise).
# CI links a hundred test binaries on two cores. lld makes the same shared
# library as ld (exports, dependencies and symbol versions compared); mold is
# faster still but versions references that ld leaves to the sanitizer runtime, so
# it is only taken when asked for. QOVIX_LINKER: auto, lld, mold or default.
set(QOVIX_LINKER auto CACHE STRING "Linker: auto (lld when present), lld, mold or default")
set(_qovix_linkers ${QOVIX_LINKER})
if(QOVIX_LINKER STREQUAL "auto")
  set(_qovix_linkers lld)
elseif(QOVIX_LINKER STREQUAL "default")
  set(_qovix_linkers "")
endif()
include(CheckLinkerFlag)
foreach(_ld IN LISTS _qovix_linkers)
  check_linker_flag(CXX "-fuse-ld=${_ld}" QOVIX_HAS_LINKER_${_ld})
  if(QOVIX_HAS_LINKER_${_ld})
    add_link_options(-fuse-ld=${_ld})
    message(STATUS "Linker: ${_ld}")
    break()
  endif()
endforeach()

if(QOVIX_SANITIZE)
  string(REPLACE ";" "," _san "${QOVIX_SANITIZE}")
  target_compile_options(qovix_options INTERFACE
    -fsanitize=${_san} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qovix_options INTERFACE -fsanitize=${_san} -fno-sanitize-recover=all)
  message(STATUS "Sanitizers: ${_san}")
endif()

add_library(qovix_warnings INTERFACE)
target_compile_options(qovix_warnings INTERFACE -Wall -Wextra -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
target_compile_options(qovix_warnings INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wthread-safety>)

if(QOVIX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QOVIX_FUZZ needs clang (libFuzzer comes with it), not "
                      "${CMAKE_CXX_COMPILER_ID}: configure with -DCMAKE_C_COMPILER=clang "
                      "-DCMAKE_CXX_COMPILER=clang++, or leave QOVIX_FUZZ off (each fuzz target "
                      "then replays its corpus as a test)")
endif()
if(QOVIX_FUZZ)
  # Coverage instrumentation for every library a fuzz target links. Test and
  # benchmark sources (targets with the property QOVIX_DRIVER_CODE) never run
  # under a fuzzer, and the marks make a test file's compile about a third
  # longer (gmock expands to many branches), so they keep only the checkers.
  target_compile_options(qovix_options INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:QOVIX_DRIVER_CODE>>,-fsanitize=address$<COMMA>undefined,-fsanitize=fuzzer-no-link$<COMMA>address$<COMMA>undefined>")
  target_link_options(qovix_options INTERFACE -fsanitize=address,undefined)
endif()
