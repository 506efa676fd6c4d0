# Writes a manual page as plain text for Windows: no overstrikes or escape sequences,
# CR LF line ends. cmake -DGROFF=... -DPAGE=page.1 -DTEXT=page.txt -P ManualText.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}: ${status} ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
