# SPDX-License-Identifier: BSD-2-Clause
# fuzz_cmdline parses argument vectors with the program's option parser
# (driver/lbcopts.cpp and the loss model's check in driver/lbcloss.cpp,
# compiled into the target; lbc_version comes from the
# fuzz build of the codec). The codec only answers lbc_version here, so the
# FP-trap and guard variants would test nothing more: the target is made
# alone.
add_executable(fuzz_cmdline ${LBC_FUZZ_DIR}/fuzz_cmdline.cpp ${PROJECT_SOURCE_DIR}/driver/lbcopts.cpp
  ${PROJECT_SOURCE_DIR}/driver/lbcloss.cpp)
target_include_directories(fuzz_cmdline PRIVATE ${LBC_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/driver)
target_compile_options(fuzz_cmdline PRIVATE -fsanitize=fuzzer ${LBC_FUZZ_SAN_FLAGS})
target_link_options(fuzz_cmdline PRIVATE -fsanitize=fuzzer ${LBC_FUZZ_SAN_LINK})
target_link_libraries(fuzz_cmdline PRIVATE lbc_fuzz_codec lbc_options)
add_dependencies(lbc_fuzz fuzz_cmdline)
