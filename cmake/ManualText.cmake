# Renders the manual page as plain text with CR LF line ends, for Windows
# users who have no man(1):
#   cmake -DGROFF=<groff> -DINPUT=<kxr2.1> -DOUTPUT=<kxr2.txt> -P ManualText.cmake
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "groff failed on ${INPUT}: ${result}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
