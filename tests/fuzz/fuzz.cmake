# SPDX-License-Identifier: BSD-2-Clause
# libFuzzer targets (cmake -DLBC_FUZZ=ON, with CC=clang CXX=clang++).
#
# Every tests/fuzz/fuzz_<what>.cpp becomes the program fuzz_<what> and its
# variants fuzz_<what>_fptrap (floating-point exceptions trap while the
# codec runs) and fuzz_<what>_guards (guard values between the members of
# the state records, checked after every frame). A target with its own
# tests/fuzz/fuzz_<what>.cmake defines itself there with lbc_add_fuzzer.
# The target lbc_fuzz builds them all and the seed corpus generator. With
# LBC_FUZZ_COVERAGE the targets (normal variants only) record source
# coverage instead of running sanitizers (tests/fuzz/coverage.sh).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LBC_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

option(LBC_FUZZ_COVERAGE "Fuzz targets measuring source coverage (llvm-cov), without sanitizers" OFF)
set(LBC_FUZZ_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz)
if(LBC_FUZZ_COVERAGE)
  set(LBC_FUZZ_SAN_FLAGS -fprofile-instr-generate -fcoverage-mapping)
  set(LBC_FUZZ_SAN_LINK -fprofile-instr-generate)
else()
  set(LBC_FUZZ_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(LBC_FUZZ_SAN_LINK -fsanitize=address,undefined,float-cast-overflow)
endif()
add_custom_target(lbc_fuzz)

# The codec for the targets, instrumented for libFuzzer and sanitized. Its
# comparisons are not traced (-fno-sanitize-coverage=trace-cmp): they are
# almost all loop bounds of the signal processing, which would take most of
# the time for nothing; the targets' own parsing of the input is traced.
set(LBC_FUZZ_CODEC_FLAGS -fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp
  ${LBC_FUZZ_SAN_FLAGS})
function(lbc_fuzz_codec name)
  add_library(${name} STATIC ${LBC_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC ${ARGN}
    PRIVATE LBC_VERSION_STRING="${PROJECT_VERSION}")
  target_compile_options(${name} PRIVATE ${LBC_CODEC_FLAGS} ${LBC_FUZZ_CODEC_FLAGS})
  target_link_libraries(${name} PRIVATE lbc_options)
endfunction()
lbc_fuzz_codec(lbc_fuzz_codec)
lbc_fuzz_codec(lbc_fuzz_codec_guards LBC_GUARDS)

# lbc_add_fuzzer(fuzz_<what> SOURCES files... [LIBS libraries...]
#                [DEPENDS targets...] [NO_GUARDS])
function(lbc_add_fuzzer name)
  cmake_parse_arguments(F "NO_GUARDS" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  set(variants normal)
  if(NOT LBC_FUZZ_COVERAGE)
    list(APPEND variants _fptrap)
    if(NOT F_NO_GUARDS)
      list(APPEND variants _guards)
    endif()
  endif()
  foreach(v IN LISTS variants)
    if(v STREQUAL normal)
      set(t ${name})
    else()
      set(t ${name}${v})
    endif()
    add_executable(${t} ${F_SOURCES})
    target_include_directories(${t} PRIVATE ${LBC_FUZZ_DIR})
    target_link_libraries(${t} PRIVATE lbc_options)
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer ${LBC_FUZZ_SAN_FLAGS})
    target_link_options(${t} PRIVATE -fsanitize=fuzzer ${LBC_FUZZ_SAN_LINK})
    if(v STREQUAL _guards)
      target_link_libraries(${t} PRIVATE lbc_fuzz_codec_guards ${F_LIBS})
    else()
      target_link_libraries(${t} PRIVATE lbc_fuzz_codec ${F_LIBS})
    endif()
    if(v STREQUAL _fptrap)
      target_compile_definitions(${t} PRIVATE LBC_FUZZ_FPTRAP)
    endif()
    if(F_DEPENDS)
      add_dependencies(${t} ${F_DEPENDS})
    endif()
    add_dependencies(lbc_fuzz ${t})
  endforeach()
endfunction()

file(GLOB LBC_FUZZ_SRC CONFIGURE_DEPENDS ${LBC_FUZZ_DIR}/fuzz_*.cpp)
foreach(src ${LBC_FUZZ_SRC})
  get_filename_component(name ${src} NAME_WE)
  if(EXISTS ${LBC_FUZZ_DIR}/${name}.cmake)
    include(${LBC_FUZZ_DIR}/${name}.cmake)
  else()
    lbc_add_fuzzer(${name} SOURCES ${src})
  endif()
endforeach()

# The seed corpora come from the codec's own output (make_corpus.cpp),
# through the plain library.
add_executable(lbc_fuzz_corpus ${LBC_FUZZ_DIR}/make_corpus.cpp)
target_link_libraries(lbc_fuzz_corpus PRIVATE lbc_static lbc_options)
add_dependencies(lbc_fuzz lbc_fuzz_corpus)
