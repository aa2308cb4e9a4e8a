# Writes the completion scripts that `BINARY completion SHELL` prints into DIR, then touches STAMP.
# Each is written beside its place and renamed, so a failed run leaves no half-written script.
set(files bash brelvix zsh _brelvix fish brelvix.fish powershell brelvix.ps1)
file(MAKE_DIRECTORY "${DIR}")
while(files)
  list(POP_FRONT files shell name)
  execute_process(COMMAND "${BINARY}" completion ${shell}
    OUTPUT_VARIABLE script ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR script STREQUAL "")
    message(FATAL_ERROR "brelvix completion ${shell} failed (${status}): ${error}")
  endif()
  file(WRITE "${DIR}/${name}.tmp" "${script}")
  file(RENAME "${DIR}/${name}.tmp" "${DIR}/${name}")
endwhile()
file(TOUCH "${STAMP}")
