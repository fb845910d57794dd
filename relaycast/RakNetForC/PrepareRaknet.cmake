# cmake -P script: copies the pinned library sources into DEST with plain line ends, then applies
# our patches in order. Run at configure time whenever the pin or a patch changes.
file(REMOVE_RECURSE ${DEST})
file(MAKE_DIRECTORY ${DEST})
file(GLOB sources ${SOURCE}/*.cpp ${SOURCE}/*.h)
foreach(source ${sources})
  get_filename_component(name ${source} NAME)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  file(WRITE ${DEST}/${name} "${text}")
endforeach()
# Our own additions to the library come before the patches that use them.
file(GLOB additions ${ADDITIONS}/*.cpp ${ADDITIONS}/*.h)
file(COPY ${additions} DESTINATION ${DEST})
file(GLOB patches ${PATCHES}/*.patch)
list(SORT patches)
foreach(patch ${patches})
  execute_process(COMMAND patch -p2 --quiet --forward --batch -d ${DEST} -i ${patch}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${patch} does not apply:\n${out}")
  endif()
endforeach()
