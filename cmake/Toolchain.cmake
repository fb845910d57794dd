# Compiler launcher and sanitizers, for every target of the tree.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# QUENTAVA_SANITIZE: empty, "address,undefined" or "thread" (see CMakePresets.json).
set(QUENTAVA_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(QUENTAVA_SANITIZE)
  add_compile_options(-fsanitize=${QUENTAVA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUENTAVA_SANITIZE})
  if(QUENTAVA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# QUENTAVA_FUZZ: the libFuzzer targets of tests/fuzz (clang only). Everything is built with coverage
# for the fuzzer and with the address and undefined-behaviour sanitizers; only the targets link the
# fuzzer's driver.
option(QUENTAVA_FUZZ "Build the fuzz targets" OFF)
if(QUENTAVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
