# The AI proxy, included into korvel_localcloud by localcloud/CMakeLists.txt.
list(APPEND LOCALCLOUD_PROXY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/proxy_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sse_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/openai_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gemini_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_responder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_mount.cpp)
