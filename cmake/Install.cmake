# What `cmake --install <build> --prefix <dir>` puts in place for a program
# that links only the shipped library:
#   lib/libQovixStreamingKit.so           the product (finds BoringSSL by its RPATH)
#   include/qovix/...                      the public headers, with every header of
#                                          ours they include, under their tree paths
#   lib/pkgconfig/qovix.pc                 -I and -l for the two above
# The public headers are the entry points' own; the headers they include are
# found by following their #include lines, so the set stays whole as they
# change.

include(GNUInstallDirs)

set(QOVIX_PUBLIC_HEADERS
  sek_sdk/src/main/engine/rtc_engine_interface.h
  sek_sdk/src/main/core/sdk_exports.h
  sek_sdk/src/media_component/media_player_kit.h
  rtmp_streaming_kit/src/main/i_streaming_kit.h)

# Every header of the tree that `headers` include, directly or not (paths
# relative to the source root).
function(qovix_header_closure out)
  set(_todo ${ARGN})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _header)
    if(_header IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${_header} _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _included "${_line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${_included})
        list(APPEND _todo ${_included})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

if(TARGET QovixStreamingKit)
  # Installed, the library still finds BoringSSL's private folder.
  set_target_properties(QovixStreamingKit PROPERTIES INSTALL_RPATH "${BORINGSSL_LIBDIR}")
  install(TARGETS QovixStreamingKit LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  qovix_header_closure(_headers ${QOVIX_PUBLIC_HEADERS})
  # An #include added to one of them changes the set: configure again then.
  list(TRANSFORM _headers PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _header_paths)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_header_paths})
  foreach(_header IN LISTS _headers)
    get_filename_component(_folder ${_header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qovix/${_folder})
  endforeach()
  # The prefix as seen from the .pc file's own folder.
  file(RELATIVE_PATH QOVIX_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" QOVIX_PC_TO_PREFIX "${QOVIX_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qovix.pc.in ${PROJECT_BINARY_DIR}/qovix.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qovix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
