# SPDX-License-Identifier: BSD-2-Clause
# The signals and measures of the voice activity detectors' evaluation, for
# the program vadeval and the tests: speech with pauses, generated noises,
# DTMF, and the figures of a coding run (with the quality tool's measures).
if(NOT TARGET vadeval_lib)
  set(VADEVAL_DIR ${CMAKE_CURRENT_LIST_DIR})
  add_library(vadeval_lib STATIC ${VADEVAL_DIR}/vadscene.cpp ${VADEVAL_DIR}/vadmetrics.cpp
    ${PROJECT_SOURCE_DIR}/tools/quality/dsp.cpp ${PROJECT_SOURCE_DIR}/tools/quality/measures.cpp)
  target_include_directories(vadeval_lib PUBLIC ${VADEVAL_DIR} ${PROJECT_SOURCE_DIR}/tools/quality)
  target_link_libraries(vadeval_lib PUBLIC lbc_internal lbccode_io)
endif()
