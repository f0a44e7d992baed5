# Live transcription (PocketSphinx), included into korvel_localcloud by localcloud/CMakeLists.txt.
# Debian's .pc files name an include folder that does not exist, so no imported target: keep
# the folders that do exist and set them on our own sources only.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx sphinxbase)
pkg_get_variable(POCKETSPHINX_MODELDIR pocketsphinx modeldir)
set(LOCALCLOUD_LIVE_INCLUDES)
foreach(dir ${POCKETSPHINX_INCLUDE_DIRS})
  if(EXISTS ${dir})
    list(APPEND LOCALCLOUD_LIVE_INCLUDES ${dir})
  endif()
endforeach()
list(APPEND LOCALCLOUD_LIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/speech_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speech_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_transcriber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_mount.cpp)
list(APPEND LOCALCLOUD_EXTRA_LIBS ${POCKETSPHINX_LINK_LIBRARIES})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/speech_decoder.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${LOCALCLOUD_LIVE_INCLUDES}"
  COMPILE_DEFINITIONS "KORVEL_POCKETSPHINX_MODELDIR=\"${POCKETSPHINX_MODELDIR}\"")
