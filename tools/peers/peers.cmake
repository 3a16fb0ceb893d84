# SPDX-License-Identifier: BSD-2-Clause
# Peer codecs for side-by-side comparison: the library peers_lib (timing,
# PCM output files and one encode+decode function per codec), the program
# `peers` and the speed benchmark bench_peers, which read speech with the
# program's input unit (lbccode_io). Each peer codec is built in only when
# its development package is installed (libopencore-amrnb-dev, libspeex-dev,
# libcodec2-dev, libgsm1-dev, libbcg729-dev, libopus-dev); `peers` is built when at least one is.
set(PEERS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(peers_lib STATIC ${PEERS_DIR}/peers.cpp)
target_include_directories(peers_lib PUBLIC ${PEERS_DIR})
target_link_libraries(peers_lib PRIVATE lbc_options)
set(PEERS_CODECS "")

function(peers_add_codec name header library source)
  find_path(PEERS_${name}_INCLUDE_DIR ${header})
  find_library(PEERS_${name}_LIBRARY ${library})
  if(PEERS_${name}_INCLUDE_DIR AND PEERS_${name}_LIBRARY)
    target_sources(peers_lib PRIVATE ${PEERS_DIR}/${source})
    target_include_directories(peers_lib PRIVATE ${PEERS_${name}_INCLUDE_DIR})
    target_link_libraries(peers_lib PUBLIC ${PEERS_${name}_LIBRARY})
    target_compile_definitions(peers_lib PUBLIC PEERS_HAVE_${name})
    set(PEERS_CODECS "${PEERS_CODECS} ${name}" PARENT_SCOPE)
  endif()
endfunction()

peers_add_codec(AMRNB opencore-amrnb/interf_enc.h opencore-amrnb peer_amrnb.cpp)
peers_add_codec(SPEEX speex/speex.h speex peer_speex.cpp)
peers_add_codec(CODEC2 codec2/codec2.h codec2 peer_codec2.cpp)
peers_add_codec(GSM gsm.h gsm peer_gsm.cpp)
peers_add_codec(G729 bcg729/encoder.h bcg729 peer_g729.cpp)
peers_add_codec(OPUS opus/opus.h opus peer_opus.cpp)

if(PEERS_CODECS)
  message(STATUS "peer codecs:${PEERS_CODECS}")
  add_executable(peers ${PEERS_DIR}/peers_main.cpp)
  target_link_libraries(peers PRIVATE peers_lib lbccode_io)
else()
  message(STATUS "peer codecs: none found, program peers not built")
endif()

if(LBC_BENCH)
  add_executable(bench_peers ${PROJECT_SOURCE_DIR}/bench/peers/bench_peers.cpp)
  target_link_libraries(bench_peers PRIVATE lbc_internal peers_lib lbccode_io)
endif()
