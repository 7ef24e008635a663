# 32-bit x86 (i386), the product's target: clang for i686-linux-gnu against the
# sysroot that scripts/install-deps.sh --i386 makes (Debian's i386 packages of
# every dependency, unpacked; QOVIX_I386_SYSROOT, /opt/qovix/i386-sysroot by
# default). Build tools (protoc, protoc-c) are the machine's own.
#
#   bash scripts/install-deps.sh --i386
#   cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i386.cmake
#
# The programs it links start through the sysroot's own loader and find the
# sysroot's libraries first, so the tests run on a 64-bit x86 machine as they
# are, with no chroot and nothing installed into the machine's own folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT QOVIX_I386_SYSROOT)
  if(DEFINED ENV{QOVIX_I386_SYSROOT})
    set(QOVIX_I386_SYSROOT "$ENV{QOVIX_I386_SYSROOT}")
  else()
    set(QOVIX_I386_SYSROOT /opt/qovix/i386-sysroot)
  endif()
endif()
if(NOT EXISTS "${QOVIX_I386_SYSROOT}/usr/include/i386-linux-gnu")
  message(FATAL_ERROR "No i386 sysroot at ${QOVIX_I386_SYSROOT}: run scripts/install-deps.sh --i386")
endif()
# try_compile projects load this file again; they need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOVIX_I386_SYSROOT)

set(CMAKE_SYSROOT "${QOVIX_I386_SYSROOT}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)

# The instruction set of Android's x86 ABI: SSSE3, with floating-point
# arithmetic in SSE registers (as on x86_64) rather than the x87 stack, whose
# 80-bit intermediates would round results differently.
set(CMAKE_C_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH "${QOVIX_I386_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only and puts the sysroot before
# the folders they name.
set(ENV{PKG_CONFIG_LIBDIR}
    "${QOVIX_I386_SYSROOT}/usr/lib/i386-linux-gnu/pkgconfig:${QOVIX_I386_SYSROOT}/usr/lib/pkgconfig:${QOVIX_I386_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QOVIX_I386_SYSROOT}")

# The sysroot's JDK: its headers and libjvm for the JNI code, its java for the
# join demo (its programs were pointed at the sysroot's loader).
set(JAVA_HOME "${QOVIX_I386_SYSROOT}/usr/lib/jvm/java-17-openjdk-i386")
# The server VM, the one java runs (the search would take the client VM).
set(JAVA_JVM_LIBRARY "${JAVA_HOME}/lib/server/libjvm.so" CACHE FILEPATH "")

# The sysroot's loader, and its library folders in DT_RPATH rather than
# DT_RUNPATH: the old form also serves the libraries' own dependencies, which
# would otherwise be looked for in the machine's folders. CMake writes the
# folders of linked libraries without the sysroot (where the target system
# has them), so BoringSSL's and the JVM's are named here too.
set(_qovix_i386_libs "${QOVIX_I386_SYSROOT}/usr/lib/i386-linux-gnu:${QOVIX_I386_SYSROOT}/usr/lib")
string(APPEND _qovix_i386_libs ":${QOVIX_I386_SYSROOT}/usr/lib/i386-linux-gnu/android:${JAVA_HOME}/lib/server")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${QOVIX_I386_SYSROOT}/lib/ld-linux.so.2 -Wl,--disable-new-dtags -Wl,-rpath,${_qovix_i386_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath,${_qovix_i386_libs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
