# The fuzzing build (ONDREL_FUZZ): every library is compiled with the coverage hooks of
# libFuzzer and with AddressSanitizer and UndefinedBehaviorSanitizer, so that the
# harnesses of fuzz/ see the code they call; only the harnesses link the fuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ONDREL_FUZZ needs clang (CC=clang CXX=clang++): libFuzzer is part of it")
endif()
if(ONDREL_SANITIZE)
  message(FATAL_ERROR "ONDREL_FUZZ brings its own sanitizers; leave ONDREL_SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
