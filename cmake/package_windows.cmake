# Zips the Windows program with the README and the PowerShell completion into OUT_DIR/NAME.zip,
# the three files in a folder NAME. Run by the package_windows target with -DEXE= -DREADME=
# -DCOMPLETION= -DNAME= -DOUT_DIR=.
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "${EXE} does not exist: build the Windows program with make windows")
endif()
if(NOT EXISTS "${COMPLETION}")
  message(FATAL_ERROR "${COMPLETION} does not exist: build the native program first")
endif()

set(stage "${OUT_DIR}/_windows")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
file(COPY_FILE "${EXE}" "${stage}/${NAME}/brelvix.exe")
file(COPY_FILE "${README}" "${stage}/${NAME}/README.md")
file(COPY_FILE "${COMPLETION}" "${stage}/${NAME}/brelvix.ps1")
# Written beside the target and renamed, so a failed run leaves no half-written zip behind.
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT_DIR}/${NAME}.zip.tmp" --format=zip
    -- "${NAME}"
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  file(REMOVE "${OUT_DIR}/${NAME}.zip.tmp")
  message(FATAL_ERROR "zipping ${NAME} failed: ${status}")
endif()
file(RENAME "${OUT_DIR}/${NAME}.zip.tmp" "${OUT_DIR}/${NAME}.zip")
message(STATUS "Windows package: ${OUT_DIR}/${NAME}.zip")
