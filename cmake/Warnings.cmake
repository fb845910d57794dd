# Warnings are errors on our own code. Third-party sources are compiled with -w and their headers are
# SYSTEM includes, so nothing here reaches them.
set(QUENTAVA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Werror)
# The fuzz build uses clang, whose warnings differ from the gate above: there they stay warnings.
if(QUENTAVA_FUZZ)
  list(REMOVE_ITEM QUENTAVA_WARNINGS -Werror)
endif()

function(quentava_warnings target)
  target_compile_options(${target} PRIVATE ${QUENTAVA_WARNINGS})
endfunction()
