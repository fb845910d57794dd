# The build leaves a relocatable tree in build/stage, the same tree that `cmake --install` produces:
#   bin/Quentava   lib/lib*.so   share/quentava/...
# Everything staged finds its libraries through $ORIGIN, so the tree can be moved as a whole.
set(QUENTAVA_STAGE ${PROJECT_BINARY_DIR}/stage)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QUENTAVA_STAGE}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${QUENTAVA_STAGE}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/archive)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_SKIP_INSTALL_RPATH OFF)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${QUENTAVA_STAGE} CACHE PATH "Install prefix" FORCE)
endif()

# quentava_stage_executable(target): bin/ of the stage, libraries from ../lib.
function(quentava_stage_executable target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()

# quentava_stage_library(target): lib/ of the stage, its neighbours found beside it.
function(quentava_stage_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION lib)
endfunction()

# quentava_stage_file(source destination): copies a file into the stage at build time and installs it.
function(quentava_stage_file target source destination)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${QUENTAVA_STAGE}/${destination}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENTAVA_STAGE}/${destination}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${QUENTAVA_STAGE}/${destination}/${name}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${QUENTAVA_STAGE}/${destination}/${name})
  install(FILES ${source} DESTINATION ${destination})
endfunction()

# Tests are not staged.
set(QUENTAVA_TEST_OUTPUT ${PROJECT_BINARY_DIR}/tests)
