# Writes the desktop entry TEMPLATE to OUTPUT, with Exec= starting the program at PROGRAM.
# Run with cmake -P at build time for the program in the build folder; the install step
# includes it with the program's path under the prefix actually installed to.

# PROGRAM as the first argument of Exec=: quoted when it holds a character that the entry's
# command line reserves, and then written as an entry string, whose escape doubles backslashes.
string(REPLACE "%" "%%" argument "${PROGRAM}")
if(argument MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  set(argument "\"${argument}\"")
endif()
string(REPLACE "\\" "\\\\" QUILLMOOR_DESKTOP_EXEC "${argument}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
