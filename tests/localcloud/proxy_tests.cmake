# The AI proxy's tests: their own binary (included by tests/localcloud/CMakeLists.txt).
korvel_test(localcloud_proxy_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy/proxy_endpoint_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proxy/openai_adapter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proxy/proxy_request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proxy/gemini_adapter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proxy/connection_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proxy/provider_switch_test.cpp
  LIBS korvel_localcloud)
