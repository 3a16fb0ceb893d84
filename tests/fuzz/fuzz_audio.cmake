# SPDX-License-Identifier: BSD-2-Clause
# fuzz_audio reads its input through the program's own reader: the driver's
# lbcinput.cpp (with the speech conversion of lbcconvert.cpp and the sample
# conversions of lbcfile.cpp) is compiled into
# the target (instrumented and sanitized like the target) and linked with
# libsndfile and libsoxr, found through pkg-config by the top-level
# CMakeLists.txt.
lbc_add_fuzzer(fuzz_audio
  SOURCES ${LBC_FUZZ_DIR}/fuzz_audio.cpp ${PROJECT_SOURCE_DIR}/driver/lbcinput.cpp
    ${PROJECT_SOURCE_DIR}/driver/lbcconvert.cpp ${PROJECT_SOURCE_DIR}/driver/lbcfile.cpp
  LIBS PkgConfig::SNDFILE PkgConfig::SOXR)
foreach(t fuzz_audio fuzz_audio_fptrap fuzz_audio_guards)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/driver)
  endif()
endforeach()
