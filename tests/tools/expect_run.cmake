# expect_run.cmake: runs a command and checks both how it ends and what it prints, which a
# CTest property alone cannot do (a pass expression ignores the exit status).
#   cmake -DRUN=prog|arg|... -DEXIT=code [-DOUTPUT=regex] [-DNOT_OUTPUT=regex] -P expect_run.cmake
# RUN separates its arguments with '|'; stdout and stderr are matched together.
string(REPLACE "|" ";" command "${RUN}")
execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT "${code}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${code}, not ${EXIT}; it printed:\n${all}")
endif()
if(DEFINED OUTPUT AND NOT all MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output does not match '${OUTPUT}':\n${all}")
endif()
if(DEFINED NOT_OUTPUT AND all MATCHES "${NOT_OUTPUT}")
  message(FATAL_ERROR "the output matches '${NOT_OUTPUT}':\n${all}")
endif()
