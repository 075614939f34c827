# Run as a script (cmake -DIN=UnicodeData.txt -DOUT=file -P this): writes the code points a
# reader cannot see, as C++ initialisers "{first, last}," in ascending order, merged where
# they touch. Taken from the Unicode data itself, so a new format character is covered by
# the next Unicode release instead of a list kept by hand: the controls (Cc), the format
# characters (Cf), the blanks and separators (Zs, Zl, Zp), the Hangul fillers and the
# variation selectors (which show nothing on their own).
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=UnicodeData.txt -DOUT=file -P invisible-characters.cmake")
endif()
file(STRINGS "${IN}" lines
     REGEX "^[0-9A-F]+;([^;]*;(Cc|Cf|Zs|Zl|Zp)|[^;]*HANGUL [^;]*FILLER;|[^;]*VARIATION SELECTOR[^;]*;)")
set(ranges "")
set(first -1)
set(last -1)
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[0-9A-F]+" hex "${line}")
  math(EXPR cp "0x${hex}")
  math(EXPR next "${last} + 1")
  if(first GREATER_EQUAL 0 AND cp EQUAL next)
    set(last ${cp})
  else()
    if(first GREATER_EQUAL 0)
      math(EXPR a "${first}" OUTPUT_FORMAT HEXADECIMAL)
      math(EXPR b "${last}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND ranges "{${a}, ${b}},\n")
    endif()
    set(first ${cp})
    set(last ${cp})
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(first GREATER_EQUAL 0)
  math(EXPR a "${first}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b "${last}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND ranges "{${a}, ${b}},\n")
endif()
# A data file that lost its format characters would quietly let them all through.
if(count LESS 300)
  message(FATAL_ERROR "${IN}: only ${count} invisible characters found")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN} by cmake/invisible-characters.cmake.\n${ranges}")
file(RENAME "${OUT}.tmp" "${OUT}")
