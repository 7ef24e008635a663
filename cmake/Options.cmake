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

if(QOVIX_FUZZ)
  # Coverage instrumentation for every library a fuzz target links.
  target_compile_options(qovix_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(qovix_options INTERFACE -fsanitize=address,undefined)
endif()
