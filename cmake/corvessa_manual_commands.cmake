# Writes the help2man include file of corvessa's manual page: a section
# with every command that `corvessa help` lists, each with its own help.
# cmake -DTOOL=<corvessa> -DOUTPUT=<file> -P corvessa_manual_commands.cmake
execute_process(COMMAND ${TOOL} help OUTPUT_VARIABLE top COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n  [a-z]+ " listed "${top}")
set(text "[COMMANDS]\n")
foreach(entry IN LISTS listed)
  string(STRIP "${entry}" command)
  execute_process(COMMAND ${TOOL} help ${command} OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
  # Text as it stands: backslashes escaped, no line read as a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
