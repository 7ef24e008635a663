# Every third-party library the project uses, as Debian ships it.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(AVCODEC   REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVUTIL    REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(AVFORMAT  REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
pkg_check_modules(SWSCALE   REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(VPX       REQUIRED IMPORTED_TARGET vpx)
pkg_check_modules(OPENH264  REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(OPUS      REQUIRED IMPORTED_TARGET opus)
# Never libevent_openssl: it would load OpenSSL 3 beside BoringSSL.
pkg_check_modules(LIBEVENT  REQUIRED IMPORTED_TARGET libevent_core libevent_extra libevent_pthreads)
pkg_check_modules(MINIZIP   REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(PROTOBUFC REQUIRED IMPORTED_TARGET libprotobuf-c)
pkg_check_modules(UUID      REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(WEBRTCAP  REQUIRED IMPORTED_TARGET webrtc-audio-processing)
# Debian's non-free component (scripts/install-deps.sh adds it).
pkg_check_modules(FDKAAC    REQUIRED IMPORTED_TARGET fdk-aac)
find_package(ZLIB REQUIRED)
find_package(cJSON CONFIG REQUIRED)     # target cjson, include <cjson/cJSON.h>
find_package(spdlog CONFIG REQUIRED)    # spdlog::spdlog (compiled, external fmt)
find_package(absl CONFIG REQUIRED)
find_package(Protobuf REQUIRED)
find_program(QOVIX_PROTOC_C protoc-c REQUIRED)

# libyuv ships neither a .pc file nor a CMake config.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
add_library(libyuv::libyuv UNKNOWN IMPORTED)
set_target_properties(libyuv::libyuv PROPERTIES IMPORTED_LOCATION "${LIBYUV_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")

# BoringSSL: shared libraries only, in a private folder beside OpenSSL 3.
# Search by exact SONAME so the OpenSSL 3 libcrypto.so one folder up is never taken.
find_path(BORINGSSL_INCLUDE_DIR openssl/is_boringssl.h PATH_SUFFIXES android REQUIRED)
find_library(BORINGSSL_CRYPTO_LIBRARY NAMES libcrypto.so.0 PATH_SUFFIXES android REQUIRED)
find_library(BORINGSSL_SSL_LIBRARY NAMES libssl.so.0 PATH_SUFFIXES android REQUIRED)
get_filename_component(BORINGSSL_LIBDIR "${BORINGSSL_CRYPTO_LIBRARY}" DIRECTORY)
add_library(BoringSSL::Crypto SHARED IMPORTED)
set_target_properties(BoringSSL::Crypto PROPERTIES IMPORTED_LOCATION "${BORINGSSL_CRYPTO_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${BORINGSSL_INCLUDE_DIR}")
add_library(BoringSSL::SSL SHARED IMPORTED)
set_target_properties(BoringSSL::SSL PROPERTIES IMPORTED_LOCATION "${BORINGSSL_SSL_LIBRARY}"
  INTERFACE_LINK_LIBRARIES BoringSSL::Crypto)
# Binaries find BoringSSL without LD_LIBRARY_PATH.
set(CMAKE_BUILD_RPATH "${BORINGSSL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "${BORINGSSL_LIBDIR}")

# Java: pin Debian's JDK 17; the machine may carry other JDKs.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  if(EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
    set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
  else()
    find_program(_qovix_javac javac REQUIRED)
    file(REAL_PATH "${_qovix_javac}" _javac_real)
    get_filename_component(_jbin "${_javac_real}" DIRECTORY)
    get_filename_component(JAVA_HOME "${_jbin}" DIRECTORY)
  endif()
endif()
find_package(Java 17 REQUIRED COMPONENTS Development)
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)
get_filename_component(QOVIX_JVM_LIBDIR "${JAVA_JVM_LIBRARY}" DIRECTORY)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Debian's i386 libjvm names _SafeFetch32_impl without defining it. The
  # VM loads and runs (the symbol is bound lazily, when first called), but
  # linking an executable checks every undefined symbol of its libraries.
  set_property(TARGET JNI::JVM APPEND PROPERTY INTERFACE_LINK_OPTIONS -Wl,--allow-shlib-undefined)
endif()

if(QOVIX_BUILD_TESTS OR QOVIX_BUILD_BENCH)
  # GoogleTest: the tests, and the channel tests' fakes that the push
  # benchmark drives (they use its checks).
  find_package(GTest REQUIRED)
  # The FEC peer tests' pipeline runner and the benchmarks' GStreamer chain
  # only; never linked into the product.
  pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
  # ISA-L: the Reed-Solomon tests' and benchmark's peer only; never linked into the product.
  # Debian builds it for 64-bit targets only: a 32-bit build goes without the comparisons.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  endif()
endif()
if(QOVIX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # A peer of the RTP packet benchmark only; never linked into the product.
  pkg_check_modules(GSTRTP REQUIRED IMPORTED_TARGET gstreamer-rtp-1.0)
  # The RTP sender benchmark's peer only (rtpopuspay through appsrc/appsink).
  pkg_check_modules(GSTAPP REQUIRED IMPORTED_TARGET gstreamer-app-1.0)
  # The resampler benchmark's peer only.
  pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  # The transport value-type benchmark's peer only (transport parameters).
  pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
endif()
