# SPDX-License-Identifier: BSD-2-Clause
# fuzz_differential links copies of the codec compiled again with other
# settings, every symbol they define renamed with a prefix so that they sit
# beside the build under test: l2_ (clang, two-lane kernels only, sanitized
# and instrumented like the codec), gx_ (g++, when installed) and gv3_ (g++
# for x86-64-v3 without FMA, as the library's second build, when g++ can
# make it; the target runs it where the processor has that level). The guard
# variant is left out: the copies share the state layout of the normal build.
set(copies ${PROJECT_BINARY_DIR}/fuzz_copies)
file(GLOB lbc_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/frame/*.h ${PROJECT_SOURCE_DIR}/cng/*.h
  ${PROJECT_SOURCE_DIR}/codec/*.h ${PROJECT_SOURCE_DIR}/codec/*.inc ${PROJECT_SOURCE_DIR}/include/lbc/*.h)
# The coverage build measures the build under test alone.
if(LBC_FUZZ_COVERAGE)
  set(l2_flags)
else()
  set(l2_flags ${LBC_FUZZ_CODEC_FLAGS})
endif()
set(copy_flags -std=c++20 -O2 -g -ffp-contract=off ${LBC_CODEC_FLAGS} -DLBC_VERSION_STRING="${PROJECT_VERSION}"
  -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR})

add_custom_command(OUTPUT ${copies}/liblbc_l2.a
  COMMAND bash ${LBC_FUZZ_DIR}/prefixed_codec.sh ${copies}/liblbc_l2.a l2_ ${CMAKE_CXX_COMPILER}
    ${copy_flags} -DLBC_LANES2_ONLY ${l2_flags}
    -- ${LBC_SOURCES}
  DEPENDS ${LBC_SOURCES} ${lbc_headers} ${LBC_FUZZ_DIR}/prefixed_codec.sh
  COMMENT "codec copy l2_ (two-lane kernels)" VERBATIM)
set(copy_libs ${copies}/liblbc_l2.a)
set(copy_defs)

find_program(LBC_GXX NAMES g++)
if(LBC_GXX)
  add_custom_command(OUTPUT ${copies}/liblbc_gx.a
    COMMAND bash ${LBC_FUZZ_DIR}/prefixed_codec.sh ${copies}/liblbc_gx.a gx_ ${LBC_GXX}
      ${copy_flags} -- ${LBC_SOURCES}
    DEPENDS ${LBC_SOURCES} ${lbc_headers} ${LBC_FUZZ_DIR}/prefixed_codec.sh
    COMMENT "codec copy gx_ (g++)" VERBATIM)
  list(APPEND copy_libs ${copies}/liblbc_gx.a)
  set(copy_defs LBC_FUZZ_GXX)
  execute_process(COMMAND ${LBC_GXX} -march=x86-64-v3 -mno-fma -x c++ -fsyntax-only /dev/null
    RESULT_VARIABLE gxx_v3 OUTPUT_QUIET ERROR_QUIET)
  if(gxx_v3 EQUAL 0)
    add_custom_command(OUTPUT ${copies}/liblbc_gv3.a
      COMMAND bash ${LBC_FUZZ_DIR}/prefixed_codec.sh ${copies}/liblbc_gv3.a gv3_ ${LBC_GXX}
        ${copy_flags} -march=x86-64-v3 -mno-fma -- ${LBC_SOURCES}
      DEPENDS ${LBC_SOURCES} ${lbc_headers} ${LBC_FUZZ_DIR}/prefixed_codec.sh
      COMMENT "codec copy gv3_ (g++, x86-64-v3)" VERBATIM)
    list(APPEND copy_libs ${copies}/liblbc_gv3.a)
    list(APPEND copy_defs LBC_FUZZ_GXX_V3)
  endif()
endif()
add_custom_target(lbc_fuzz_copies DEPENDS ${copy_libs})

lbc_add_fuzzer(fuzz_differential SOURCES ${LBC_FUZZ_DIR}/fuzz_differential.cpp
  LIBS ${copy_libs} DEPENDS lbc_fuzz_copies NO_GUARDS)
foreach(t fuzz_differential fuzz_differential_fptrap)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE ${copy_defs})
  endif()
endforeach()
