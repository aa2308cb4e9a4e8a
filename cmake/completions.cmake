# Writes the completion scripts that `BINARY completion SHELL` prints into DIR, then touches STAMP.
# A binary that does not know the command yet leaves DIR without scripts (install skips them);
# any other failure fails the build, so a package never silently lacks its completions.
set(files bash brelvix zsh _brelvix fish brelvix.fish powershell brelvix.ps1)
file(MAKE_DIRECTORY "${DIR}")
while(files)
  list(POP_FRONT files shell name)
  execute_process(COMMAND "${BINARY}" completion ${shell}
    OUTPUT_VARIABLE script ERROR_VARIABLE error RESULT_VARIABLE status)
  if(status EQUAL 0 AND NOT script STREQUAL "")
    file(WRITE "${DIR}/${name}.tmp" "${script}")
    file(RENAME "${DIR}/${name}.tmp" "${DIR}/${name}")
  elseif(error MATCHES "unknown command \"completion\"")
    file(REMOVE "${DIR}/${name}")
    message(STATUS "brelvix has no completion command yet: no ${shell} completion")
  else()
    message(FATAL_ERROR "brelvix completion ${shell} failed (${status}): ${error}")
  endif()
endwhile()
file(TOUCH "${STAMP}")
