# Warnings are errors on our own code. Third-party sources are compiled with -w and their headers are
# SYSTEM includes, so nothing here reaches them.
set(QUENTAVA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Werror)
# The fuzz build uses clang, whose warnings differ from the gate above: there they stay warnings.
if(QUENTAVA_FUZZ)
  list(REMOVE_ITEM QUENTAVA_WARNINGS -Werror)
endif()
# At -O3, GCC 12 reports an overlap (-Wrestrict) inside libstdc++'s own concatenation of a literal
# and a std::string, where there is none. With that compiler it stays a warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUENTAVA_WARNINGS -Wno-error=restrict)
endif()

function(quentava_warnings target)
  target_compile_options(${target} PRIVATE ${QUENTAVA_WARNINGS})
endfunction()
