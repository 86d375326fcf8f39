# Writes the completion script that PROGRAM prints for SHELL_NAME to OUTPUT,
# failing the build when the program fails.
# cmake -DPROGRAM=... -DSHELL_NAME=bash -DOUTPUT=... -P write_completion.cmake
execute_process(COMMAND ${PROGRAM} completion ${SHELL_NAME}
                OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME}: ${status}")
endif()
