# Writes a manual page from its hand-written template and the program's own --help text:
# every option the program lists in --help becomes an entry of the OPTIONS section (@OPTIONS@),
# so a new option appears in the manual page with the next build.
#   cmake -DPROGRAM=<binary> -DTEMPLATE=<page.1.in> -DOUTPUT=<page.1> -DVERSION=<x.y.z> -P ManPage.cmake

foreach(var PROGRAM TEMPLATE OUTPUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} not set")
  endif()
endforeach()

# A sanitizer build's program reports Qt's allocations at exit; they do not matter here.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND "${PROGRAM}" --help
                OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ManPage.cmake: ${PROGRAM} --help failed (${status}): ${errors}")
endif()

# Characters that CMake lists or troff would read as their own.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REPLACE "[" "@OPEN@" help "${help}")
string(REPLACE "]" "@CLOSE@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# The option lines: "  -h, --help   Text", "  --only <ADDRESS>   Text", and continuation
# lines indented under the text.
set(options "")
set(entries 0)
set(inOptions FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Options:")
    set(inOptions TRUE)
    continue()
  endif()
  if(NOT inOptions)
    continue()
  endif()
  if(line STREQUAL "" OR line MATCHES "^[^ ]")
    set(inOptions FALSE) # the next section
    continue()
  endif()
  set(names "")
  set(text "")
  set(isOption FALSE)
  if(line MATCHES "^  (-[^ ].*[^ ])  +([^ ].*)$")
    set(isOption TRUE)
    set(names "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^  (-.*[^ ])$")
    set(isOption TRUE)
    set(names "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ +([^ ].*)$")
    set(text "${CMAKE_MATCH_1}")
  endif()
  if(isOption)
    # Names bold, value placeholders italic, hyphens as troff's minus signs.
    string(REGEX REPLACE "<([^>]*)>" "\\\\fI\\1\\\\fR" names "${names}")
    string(REGEX REPLACE "(^|, )(-+[A-Za-z0-9-]*)" "\\1\\\\fB\\2\\\\fR" names "${names}")
    string(REPLACE "-" "\\-" names "${names}")
    string(APPEND options ".TP\n${names}\n")
    math(EXPR entries "${entries} + 1")
  endif()
  if(NOT text STREQUAL "")
    # A text line beginning with a dot or a quote would be read as a request.
    if(text MATCHES "^[.']")
      set(text "\\&${text}")
    endif()
    string(APPEND options "${text}\n")
  endif()
endforeach()
if(entries EQUAL 0)
  message(FATAL_ERROR "ManPage.cmake: no options found in the --help text of ${PROGRAM}")
endif()

string(REPLACE "@SEMICOLON@" ";" options "${options}")
string(REPLACE "@OPEN@" "[" options "${options}")
string(REPLACE "@CLOSE@" "]" options "${options}")
string(REGEX REPLACE "\n$" "" OPTIONS "${options}")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
