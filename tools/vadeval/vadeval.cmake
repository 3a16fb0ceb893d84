# SPDX-License-Identifier: BSD-2-Clause
# The program vadeval: silence compression of the format's and the
# noise-robust voice activity detectors, measured in generated noise.
include(${CMAKE_CURRENT_LIST_DIR}/vadeval_lib.cmake)
add_executable(vadeval ${CMAKE_CURRENT_LIST_DIR}/vadeval.cpp)
target_link_libraries(vadeval PRIVATE vadeval_lib)
