# Live transcription tests: their own binary (included by tests/localcloud/CMakeLists.txt).
# The speech test runs flite and sox, which scripts/bootstrap installs.
korvel_test(localcloud_live_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live/live_transcription_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/live/live_lease_expiry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/live/transcript_sentence_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/live/speech_decoder_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/live/remote_transcription_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/live/speech_gate_test.cpp
  LIBS korvel_localcloud Qt6::WebSockets)
