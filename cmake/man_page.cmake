cmake_minimum_required(VERSION 3.16)
# Writes a tool's man page, gzip-compressed, from its page in cmake/man/, and
# refuses a page that misses a flag that the tool's --help (or the --help of
# one of its subcommands) lists, so that the page cannot fall behind the
# flags.
#   cmake -DTOOL=path -DNAME=name -DVERSION=... -DOUTPUT=name.1.gz
#         -DBUILD_PLUGIN=... -DINSTALLED_PLUGIN=... -DDOC_DIR=... -P man_page.cmake
# The page names the installed plug-in, which is what the installed tool
# defaults to; DOC_DIR is the installed documentation folder. BUILD_PLUGIN,
# the default of the build tree's tool, is left out of the comparison.

function(help_text out)
  execute_process(COMMAND "${TOOL}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff writes it in a page: "-" as "\-".
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

roff(VERSION_ROFF "${VERSION}")
roff(PLUGIN_ROFF "${INSTALLED_PLUGIN}")
roff(DOC_DIR_ROFF "${DOC_DIR}")
set(template "${CMAKE_CURRENT_LIST_DIR}/man/${NAME}.1.in")
configure_file("${template}" "${OUTPUT}.page" @ONLY)
file(READ "${OUTPUT}.page" page)
file(REMOVE "${OUTPUT}.page")

# Every flag of the program and of each subcommand.
help_text(main)
set(helps "${main}")
if(main MATCHES "\nSubcommands:\n(.*)")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "\n${CMAKE_MATCH_1}")
  foreach(entry IN LISTS names)
    string(STRIP "${entry}" command)
    help_text(sub ${command})
    string(APPEND helps "\n${sub}")
  endforeach()
endif()
string(REGEX MATCHALL "\n  (-[a-z],)?--[a-z][a-z0-9-]*" flags "${helps}")
list(REMOVE_DUPLICATES flags)
# The words of the OPTIONS section's item lines (the line after each .TP),
# without roff's font changes and escapes.
string(REGEX MATCH "\n\\.SH OPTIONS\n.*" options "${page}")
string(REGEX REPLACE "^\n\\.SH OPTIONS\n" "" options "${options}")
string(REGEX REPLACE "\n\\.SH .*" "" options "${options}")
string(REGEX MATCHALL "\\.TP\n[^\n]*" items "${options}")
set(words "")
foreach(item IN LISTS items)
  string(REGEX REPLACE "^\\.TP\n(\\.[A-Z]+ )?" "" item "${item}")
  string(REGEX REPLACE "\\\\f[BIRP]" " " item "${item}")
  string(REPLACE "\\-" "-" item "${item}")
  string(REGEX REPLACE "[] ,\"[]+" ";" item "${item}")
  list(APPEND words ${item})
endforeach()
foreach(entry IN LISTS flags)
  string(REGEX REPLACE "^\n  (-[a-z],)?" "" flag "${entry}")
  if(NOT flag IN_LIST words)
    message(FATAL_ERROR "${template}: the flag ${flag} of ${NAME} --help has no item in OPTIONS")
  endif()
endforeach()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "\"EXIT STATUS\"" ENVIRONMENT FILES EXAMPLES)
  if(NOT page MATCHES "\n\\.SH ${section}\n")
    message(FATAL_ERROR "${template}: no section ${section}")
  endif()
endforeach()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
