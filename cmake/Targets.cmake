# Helpers that keep every directory's CMakeLists short and uniform.
#
#   qovix_library(<name> [OUTSIDE_PRODUCT] SRCS a.cc b.cc DEPS other_lib PkgConfig::X
#                 [PRIVATE_DEPS ...])
#       One static library per directory. Header-only folders give no SRCS and
#       become INTERFACE libraries. Every library ends up in the shared library
#       unless OUTSIDE_PRODUCT (for tests, tools and desktop-only pieces).
#   qovix_test(<component> SRCS a_test.cc DEPS lib [DATA_DEPS target] [TSAN])
#       Adds tests to the GoogleTest binary of the calling folder: one binary
#       per folder and component, named after the folder's path
#       (sek_sdk/src/utils/thread -> sek_sdk_src_utils_thread_tests; a
#       component other than the top folder's name is added before _tests).
#       Small binaries link in parallel and relink alone. The ctest names are
#       <component>.<Suite>.<Test> whatever the binary; target <component>_tests
#       builds all of a component's binaries.
#       TSAN marks threaded tests that also run in the small ThreadSanitizer
#       build (QOVIX_TSAN_ONLY=ON builds only those, target qovix_tsan_tests).
#       ISOLATED keeps every case of the binary in a process of its own even
#       when the others run in shards (QOVIX_TEST_SHARD_SIZE): for cases that
#       check process-wide state, such as whether a JVM exists yet.
#       PROCESSORS n (with ISOLATED) makes each case count as n of CTest's
#       jobs: for cases that need several cores in real time.
#       Every test file starts from one precompiled GoogleTest/GoogleMock
#       header per build dir (QOVIX_TEST_PCH=OFF parses them in each file).
#   qovix_fuzz(<name> SRC ${PROJECT_SOURCE_DIR}/fuzz/x_fuzzer.cc DEPS lib)
#       A libFuzzer target; under the normal build a driver replays its corpus
#       fuzz/corpus/<name>/ as an ordinary test. Called from the CMakeLists of
#       the folder whose parser it exercises.
#   qovix_bench(<name> SRCS ${PROJECT_SOURCE_DIR}/bench/x_bench.cc DEPS lib)
#       A Google Benchmark program (built when QOVIX_BUILD_BENCH is on), also
#       called from the folder it measures; scripts/bench.sh runs them all,
#       and with the tests on, test bench_quick.<name> starts it in its quick
#       mode (scripts/bench_quick.sh).

set_property(GLOBAL PROPERTY QOVIX_LIBRARIES "")
set_property(GLOBAL PROPERTY QOVIX_PRODUCT_SOURCES "")
set_property(GLOBAL PROPERTY QOVIX_TEST_BINARIES "")
set_property(GLOBAL PROPERTY QOVIX_FUZZ_TARGETS "")
set_property(GLOBAL PROPERTY QOVIX_FUZZ_LINES "")
set_property(GLOBAL PROPERTY QOVIX_BENCH_TARGETS "")

function(qovix_library name)
  cmake_parse_arguments(ARG "OUTSIDE_PRODUCT" "" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SRCS)
    add_library(${name} STATIC ${ARG_SRCS})
    target_link_libraries(${name} PUBLIC qovix_options ${ARG_DEPS}
                                  PRIVATE qovix_warnings ${ARG_PRIVATE_DEPS})
    if(NOT ARG_OUTSIDE_PRODUCT)
      set_property(GLOBAL APPEND PROPERTY QOVIX_LIBRARIES ${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qovix_options ${ARG_DEPS})
  endif()
endfunction()

function(qovix_test component)
  if(NOT QOVIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "TSAN;ISOLATED" "PROCESSORS" "SRCS;DEPS;DATA_DEPS" ${ARGN})
  if(QOVIX_TSAN_ONLY AND NOT ARG_TSAN)
    return()
  endif()
  set(_abs "")
  foreach(src IN LISTS ARG_SRCS)
    get_filename_component(_a "${src}" ABSOLUTE)
    list(APPEND _abs "${_a}")
  endforeach()
  # One binary per folder and component; the key is also its name.
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" _bin "${_rel}")
  string(REGEX REPLACE "/.*" "" _top "${_rel}")
  if(NOT _bin)
    set(_bin ${component})
  elseif(NOT component STREQUAL _top)
    string(APPEND _bin "_${component}")
  endif()
  string(APPEND _bin "_tests")
  set_property(GLOBAL APPEND PROPERTY QOVIX_TEST_BINARIES ${_bin})
  set_property(GLOBAL PROPERTY QOVIX_TEST_${_bin}_COMPONENT ${component})
  set_property(GLOBAL APPEND PROPERTY QOVIX_TEST_${_bin}_SRCS ${_abs})
  set_property(GLOBAL APPEND PROPERTY QOVIX_TEST_${_bin}_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY QOVIX_TEST_${_bin}_DATA_DEPS ${ARG_DATA_DEPS})
  if(ARG_ISOLATED)
    set_property(GLOBAL PROPERTY QOVIX_TEST_${_bin}_ISOLATED ON)
  endif()
  if(ARG_PROCESSORS)
    set_property(GLOBAL PROPERTY QOVIX_TEST_${_bin}_PROCESSORS ${ARG_PROCESSORS})
  endif()
endfunction()

# The peers' cache and config folders (GStreamer's plugin registry) lie in
# the build folder, as testing/test_environment.cc puts them for the test
# binaries: no test reads or writes the user's home.
set(QOVIX_TEST_ENV
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1"
  "QOVIX_BUILD_DIR=${PROJECT_BINARY_DIR}"
  "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-home/cache"
  "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config")

function(qovix_fuzz name)
  cmake_parse_arguments(ARG "" "SRC" "DEPS" ${ARGN})
  set(_corpus "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  if(QOVIX_TSAN_ONLY)
    return()
  elseif(QOVIX_FUZZ)
    add_executable(${name} ${ARG_SRC})
    target_link_libraries(${name} PRIVATE qovix_warnings ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QOVIX_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY QOVIX_FUZZ_LINES "${name} $<TARGET_FILE:${name}> ${_corpus}")
    if(QOVIX_BUILD_TESTS)
      # The fuzzer itself replays the corpus: -runs=0 runs every input once.
      add_test(NAME fuzz_replay.${name} COMMAND ${name} -runs=0 ${_corpus})
      set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT "${QOVIX_TEST_ENV}" LABELS fuzz)
    endif()
  elseif(QOVIX_BUILD_TESTS)
    add_executable(${name} ${ARG_SRC} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name} PRIVATE qovix_warnings ${ARG_DEPS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${_corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT "${QOVIX_TEST_ENV}" LABELS fuzz)
  endif()
endfunction()

function(qovix_bench name)
  if(NOT QOVIX_BUILD_BENCH OR QOVIX_FUZZ_ONLY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE qovix_warnings ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES QOVIX_DRIVER_CODE ON)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QOVIX_BENCH_TARGETS ${name})
  if(QOVIX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    # Each program once in its quick mode with scripts/bench.sh's flags, so a
    # benchmark that cannot start or prints no goal line fails here (in the
    # native build: the 32-bit build only keeps them compiling).
    add_test(NAME bench_quick.${name}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/bench_quick.sh $<TARGET_FILE:${name}>)
    set_tests_properties(bench_quick.${name} PROPERTIES ENVIRONMENT "${QOVIX_TEST_ENV}"
                         TIMEOUT 120 LABELS bench)
  endif()
endfunction()

# Registers a test binary as shards of about QOVIX_TEST_SHARD_SIZE cases,
# split by GoogleTest itself (case i runs in shard i mod n, so a file's slow
# cases spread over shards). The cases are counted from the sources' TEST
# lines; a parameterised case counts once, which only makes its shard longer.
# Each shard takes the binary's PROCESSORS, as its cases do unsharded: calls
# that run in real time must not be starved by CTest's other jobs.
function(_qovix_add_test_shards bin component srcs processors)
  set(_cases 0)
  foreach(_src IN LISTS srcs)
    if(EXISTS ${_src})
      file(STRINGS ${_src} _lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
      list(LENGTH _lines _n)
      math(EXPR _cases "${_cases} + ${_n}")
    endif()
  endforeach()
  math(EXPR _shards "(${_cases} + ${QOVIX_TEST_SHARD_SIZE} - 1) / ${QOVIX_TEST_SHARD_SIZE}")
  if(_shards LESS 1)
    set(_shards 1)
  endif()
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    set(_name "${component}.${bin}.shard${_i}of${_shards}")
    add_test(NAME ${_name} COMMAND ${bin} --gtest_brief=1 --gtest_also_run_disabled_tests)
    # Each shard leaves its cases' results in gtest_results/ (scripts/test.sh
    # counts and names the cases from them).
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i};GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/gtest_results/${_name}.xml"
      TIMEOUT 300 LABELS ${component} PROCESSORS ${processors})
  endforeach()
endfunction()

function(qovix_finalize)
  # The product: one shared library holding every component built so far.
  # Only the C entry points and JNI names are exported (library_exports.map).
  get_property(_libs GLOBAL PROPERTY QOVIX_LIBRARIES)
  if(QOVIX_FUZZ)
    # Builds the fuzz targets and only the libraries they link; the list
    # (name, binary, corpus folder per line) is what scripts/test.sh runs.
    get_property(_fuzz GLOBAL PROPERTY QOVIX_FUZZ_TARGETS)
    get_property(_lines GLOBAL PROPERTY QOVIX_FUZZ_LINES)
    add_custom_target(qovix_fuzz_targets)
    if(_fuzz)
      add_dependencies(qovix_fuzz_targets ${_fuzz})
    endif()
    list(JOIN _lines "\n" _text)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${_text}\n")
  endif()
  if(NOT QOVIX_FUZZ_ONLY)
    # The library's own sources (its start-up) beside the components.
    get_property(_product_sources GLOBAL PROPERTY QOVIX_PRODUCT_SOURCES)
    add_library(QovixStreamingKit SHARED ${PROJECT_SOURCE_DIR}/sek_sdk/src/main/library_exports.cc
                ${_product_sources})
    # Whole archives, so exported entry points nobody references are kept;
    # the targets are linked once more by name for their own dependencies.
    set(_whole "")
    foreach(lib IN LISTS _libs)
      list(APPEND _whole "$<TARGET_FILE:${lib}>")
    endforeach()
    target_link_libraries(QovixStreamingKit PRIVATE qovix_options qovix_warnings
      -Wl,--whole-archive ${_whole} -Wl,--no-whole-archive ${_libs})
    if(_libs)
      add_dependencies(QovixStreamingKit ${_libs})
    endif()
    # The version script picks the exports; hiding whole archives with
    # --exclude-libs would hide the QOVIX_EXPORT entry points in them too.
    set(_exports ${PROJECT_SOURCE_DIR}/sek_sdk/src/main/library_exports.map)
    # clang leaves a sanitizer's runtime (and libFuzzer's coverage hooks) to
    # the program that loads the library, so only other builds can insist
    # that every symbol resolves at link time.
    set(_no_undefined -Wl,--no-undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (QOVIX_SANITIZE OR QOVIX_FUZZ))
      set(_no_undefined "")
    endif()
    target_link_options(QovixStreamingKit PRIVATE ${_no_undefined} -Wl,--version-script=${_exports})
    set_target_properties(QovixStreamingKit PROPERTIES LINK_DEPENDS ${_exports})
  endif()

  # Every benchmark program and only what they link (CI builds them once,
  # without sanitizers, to keep them compiling).
  get_property(_benches GLOBAL PROPERTY QOVIX_BENCH_TARGETS)
  if(_benches)
    add_custom_target(qovix_benches)
    add_dependencies(qovix_benches ${_benches})
  endif()

  if(NOT QOVIX_BUILD_TESTS)
    return()
  endif()
  get_property(_binaries GLOBAL PROPERTY QOVIX_TEST_BINARIES)
  list(REMOVE_DUPLICATES _binaries)
  # GoogleTest and GoogleMock are parsed once per build instead of once per
  # test file: one precompiled header that every test binary reuses. A
  # precompiled header only serves compiles with its own flags, so it is
  # built with exactly the test binaries' flags (the sanitizers, optimisation
  # and definitions of this build dir); the binaries differ only in include
  # folders and in definitions the two headers never read. clang stamps the
  # headers' times into it unless told not to, which would defeat ccache.
  set(_pch "")
  if(QOVIX_TEST_PCH AND _binaries)
    set(_pch_src ${PROJECT_BINARY_DIR}/qovix_test_pch.cc)
    # A program like the test binaries themselves (-fPIE, not a library's
    # -fPIC), since that difference alone would make the header unusable.
    file(GENERATE OUTPUT ${_pch_src}
         CONTENT "// Carries the test binaries' precompiled header.\nint main() { return 0; }\n")
    add_executable(qovix_test_pch ${_pch_src})
    set_target_properties(qovix_test_pch PROPERTIES QOVIX_DRIVER_CODE ON)
    target_link_libraries(qovix_test_pch PRIVATE qovix_warnings qovix_options spdlog::spdlog
                                                 GTest::gmock GTest::gtest)
    target_compile_options(qovix_test_pch PRIVATE $<$<CONFIG:Debug>:-O0>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(qovix_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    target_precompile_headers(qovix_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
    set(_pch qovix_test_pch)
  endif()
  add_custom_target(qovix_tsan_tests)
  set(_components "")
  foreach(_bin IN LISTS _binaries)
    get_property(component GLOBAL PROPERTY QOVIX_TEST_${_bin}_COMPONENT)
    get_property(_srcs GLOBAL PROPERTY QOVIX_TEST_${_bin}_SRCS)
    get_property(_deps GLOBAL PROPERTY QOVIX_TEST_${_bin}_DEPS)
    get_property(_data GLOBAL PROPERTY QOVIX_TEST_${_bin}_DATA_DEPS)
    list(REMOVE_DUPLICATES _deps)
    add_executable(${_bin} ${_srcs})
    set_target_properties(${_bin} PROPERTIES QOVIX_DRIVER_CODE ON)
    # spdlog for every binary: the runtime helpers of testing/runtime (the log
    # capture) must see spdlog as the compiled library the code under test
    # logs through, not as a header-only copy of their own.
    target_link_libraries(${_bin} PRIVATE qovix_warnings qovix_test_support ${_deps}
                                          spdlog::spdlog GTest::gmock GTest::gtest_main)
    # Test sources unoptimised in Debug: the code under test keeps the
    # build's level, and a test file compiles in half the time of -O1.
    target_compile_options(${_bin} PRIVATE $<$<CONFIG:Debug>:-O0>)
    if(_pch)
      target_precompile_headers(${_bin} REUSE_FROM ${_pch})
    endif()
    if(_data)
      add_dependencies(${_bin} ${_data})
    endif()
    add_dependencies(qovix_tsan_tests ${_bin})
    list(APPEND _components ${component})
    set_property(GLOBAL APPEND PROPERTY QOVIX_TEST_${component}_BINARIES ${_bin})
    get_property(_isolated GLOBAL PROPERTY QOVIX_TEST_${_bin}_ISOLATED)
    get_property(_processors GLOBAL PROPERTY QOVIX_TEST_${_bin}_PROCESSORS)
    if(NOT _processors)
      set(_processors 1)
    endif()
    if(QOVIX_TEST_SHARD_SIZE GREATER 0 AND NOT _isolated)
      _qovix_add_test_shards(${_bin} ${component} "${_srcs}" ${_processors})
    else()
      gtest_discover_tests(${_bin}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        TEST_PREFIX "${component}."
        PROPERTIES TIMEOUT 300 LABELS ${component} PROCESSORS ${_processors})
    endif()
  endforeach()
  # One name that builds every binary of a component.
  list(REMOVE_DUPLICATES _components)
  foreach(component IN LISTS _components)
    if(NOT TARGET ${component}_tests)
      get_property(_bins GLOBAL PROPERTY QOVIX_TEST_${component}_BINARIES)
      add_custom_target(${component}_tests)
      add_dependencies(${component}_tests ${_bins})
    endif()
  endforeach()
endfunction()

# Every target's own libraries must be targets of this build: a folder that
# an option leaves out (the test fixtures with the tests off) would otherwise
# show only at link time, as "-l<name>" not found. Called once everything is
# registered; names of our layers (qovix_, webrtc_) are checked, imported
# targets and system libraries are left to CMake.
function(qovix_check_links)
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_missing "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      set(_links "")
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(_links ${_target} LINK_LIBRARIES)
      endif()
      get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
      foreach(_lib IN LISTS _links _interface)
        if(_lib MATCHES "^(qovix|webrtc)_[A-Za-z0-9_]+$" AND NOT TARGET ${_lib})
          list(APPEND _missing "${_target} -> ${_lib}")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(_missing)
    list(JOIN _missing "\n  " _text)
    message(FATAL_ERROR "These targets link libraries this configuration does not build "
                        "(add the library's folder for these options in CMakeLists.txt):\n  ${_text}")
  endif()
endfunction()
