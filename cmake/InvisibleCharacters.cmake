# The table of invisible characters that the answer scanner turns into blanks, generated at
# build time from Debian's unicode-data (scripts/install-deps.sh installs it). The build
# host's copy serves the Windows build too: the table is plain C++.
find_file(TESSARO_UNICODE_DATA UnicodeData.txt PATHS /usr/share/unicode NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT TESSARO_UNICODE_DATA)
  message(FATAL_ERROR "UnicodeData.txt not found: install Debian's unicode-data")
endif()

# Gives target the generated "invisible_ranges.inc" on its include path.
function(tessaro_invisible_characters target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(out ${dir}/invisible_ranges.inc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DIN=${TESSARO_UNICODE_DATA} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/invisible-characters.cmake
    DEPENDS ${TESSARO_UNICODE_DATA} ${PROJECT_SOURCE_DIR}/cmake/invisible-characters.cmake
    COMMENT "Generating the table of invisible characters from the Unicode data")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
