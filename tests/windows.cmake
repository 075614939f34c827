# The tests of the Windows build, run through Wine (the cross-compiling emulator, behind
# tests/hermetic.sh). Included by tests/CMakeLists.txt when building for Windows.

# Portable cases whose expectations are Linux's own, left out here by name, each with the
# reason; the Windows behaviour they stand for is checked in windows_test.cpp instead.
set(TESSARO_LINUX_ONLY_VALUES_CASES
  # Linux matches names case-sensitively and calls dot files hidden; Windows matches
  # without regard to case and takes attributes from the file system.
  ServicesTest.FindFileMasksAndWildcards
  # The out-of-range message goes to standard error only when no display is there; Windows
  # always shows its message box, which nobody would close under a test.
  ArraysDeathTest.OutOfRangeIsFatal
)
list(JOIN TESSARO_LINUX_ONLY_VALUES_CASES ":" linux_only)
gtest_discover_tests(values_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-${linux_only}")
# Where a download lands with the save paths Windows users write.
target_sources(http_url_tests PRIVATE http/download_paths_windows_test.cpp)
gtest_discover_tests(http_url_tests DISCOVERY_TIMEOUT 120)
gtest_discover_tests(tools_tests DISCOVERY_TIMEOUT 120)
gtest_discover_tests(platform_portable_tests DISCOVERY_TIMEOUT 120)
# The answer's visible text, the verdict and the end message: the same scanner as on Linux,
# over the system's own charset conversion.
if(TESSARO_BUILD_APP)
  add_executable(app_portable_tests app/answer_text_test.cpp app/verdict_test.cpp
                                    app/time_left_test.cpp)
  target_link_libraries(app_portable_tests PRIVATE tessaro::app GTest::gtest_main)
  gtest_discover_tests(app_portable_tests DISCOVERY_TIMEOUT 120)
endif()

# The Windows backend against Windows itself: the code page, share modes through
# CreateFileA, the registry, the shell's folders, the COM class, WinInet's handles and the
# event pump.
add_executable(platform_windows_tests platform/windows_test.cpp)
target_include_directories(platform_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_windows_tests PRIVATE tessaro::platform tessaro::values
  tessaro_test_env GTest::gtest_main advapi32 ws2_32)
gtest_discover_tests(platform_windows_tests DISCOVERY_TIMEOUT 120)

# The main window's message handling and the browser control's events, without a browser
# engine (Wine here has none). Windows need an X display, and a Wine prefix whose first
# program had one: a prefix and an X server of its own. Skipped without xvfb-run.
find_program(TESSARO_XVFB_RUN xvfb-run)
if(TESSARO_BUILD_APP)
  # With the program's manifest, so the window is as DPI-aware as Tessaro.exe's.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_window_test.rc
    "1 24 \"${PROJECT_SOURCE_DIR}/app/tessaro.manifest\"\n")
  add_executable(platform_windows_window_tests platform/windows_window_test.cpp
    platform/windows_taskbar_test.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/windows_window_test.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/windows_window_test.rc PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/app/tessaro.manifest)
  target_include_directories(platform_windows_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(platform_windows_window_tests PRIVATE tessaro::window GTest::gtest_main
    ole32 oleaut32 uuid user32)
  if(TESSARO_XVFB_RUN)
    # A screen that holds the window at twice the scale.
    add_test(NAME platform_windows_window_tests
      COMMAND ${TESSARO_TEST_LAUNCHER} ${CMAKE_COMMAND} -E env
        TESSARO_WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix-window
        ${TESSARO_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
        ${TESSARO_WINE_RUN} $<TARGET_FILE:platform_windows_window_tests>)
    set_tests_properties(platform_windows_window_tests PROPERTIES TIMEOUT 300
      RESOURCE_LOCK x-server)
    # The layout at 96, 144 and 192 DPI, set as Wine's LogPixels, in a prefix of its own.
    add_test(NAME platform_windows_window_dpi
      COMMAND ${TESSARO_TEST_LAUNCHER} ${CMAKE_COMMAND} -E env
        TESSARO_WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix-dpi
        ${TESSARO_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
        sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows_dpi_test.sh ${TESSARO_WINE_RUN}
        $<TARGET_FILE:platform_windows_window_tests>)
    set_tests_properties(platform_windows_window_dpi PROPERTIES TIMEOUT 300
      RESOURCE_LOCK x-server)
  endif()
endif()

# tessaro-http.exe answers the offline commands byte for byte as the Linux build does.
# TESSARO_LINUX_HTTP names the Linux program (the normal build's); without it the test is
# skipped.
set(TESSARO_LINUX_HTTP "" CACHE FILEPATH "The Linux tessaro-http to compare the .exe with")
add_test(NAME tessaro_http_exe_same_bytes
  COMMAND ${TESSARO_TEST_LAUNCHER} sh ${CMAKE_CURRENT_SOURCE_DIR}/tools/cli_same_bytes_test.sh
    ${TESSARO_WINE_RUN} $<TARGET_FILE:tessaro-http> "${TESSARO_LINUX_HTTP}")
set_tests_properties(tessaro_http_exe_same_bytes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# tessaro-http.exe's web and cookie commands against the Linux event-server (the normal
# build's), through WinInet under Wine, by the Linux build's script; where Wine answers
# otherwise, the case is marked at the script's top.
set(TESSARO_LINUX_EVENT_SERVER "" CACHE FILEPATH "The Linux event-server the .exe talks to")
add_test(NAME tessaro_http_exe_web
  COMMAND ${TESSARO_TEST_LAUNCHER} bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/cli_web_test.sh
    ${TESSARO_WINE_RUN} $<TARGET_FILE:tessaro-http> "${TESSARO_LINUX_EVENT_SERVER}"
    "${TESSARO_LINUX_HTTP}")
# WinInet's cookie store lives in the Wine prefix that every test shares; this test empties
# it for its host first and runs alone.
set_tests_properties(tessaro_http_exe_web PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)

# Save paths on Windows systems of other code pages (Western, Japanese) as on a Chinese one.
add_test(NAME tessaro_http_exe_code_pages
  COMMAND ${TESSARO_TEST_LAUNCHER} bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/cli_code_page_test.sh
    ${TESSARO_WINE_RUN} $<TARGET_FILE:tessaro-http> "${TESSARO_LINUX_EVENT_SERVER}")
set_tests_properties(tessaro_http_exe_code_pages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# Tessaro.exe on a desktop of its own (Xvfb, openbox), driven with xdotool by the Linux
# test program TESSARO_LINUX_EXE_E2E (the normal build's app_exe_e2e_tests) against the
# Linux event-server. It makes a Wine prefix of its own, since a prefix that programs
# without a display have used shows no windows.
set(TESSARO_LINUX_EXE_E2E "" CACHE FILEPATH "The Linux test program that drives Tessaro.exe")
# What other Windows programs do to Tessaro.exe: hold its code list open, end the session.
add_executable(windows_session_tool app/e2e/windows_session_tool.cpp)
if(TESSARO_LINUX_EXE_E2E AND TESSARO_BUILD_APP)
  add_test(NAME tessaro_exe_e2e
    COMMAND ${TESSARO_TEST_LAUNCHER} ${CMAKE_COMMAND} -E env
      TESSARO_WINE_RUN=${TESSARO_WINE_RUN} TESSARO_EXE=$<TARGET_FILE:Tessaro>
      TESSARO_HTTP_EXE=$<TARGET_FILE:tessaro-http>
      TESSARO_SESSION_TOOL=$<TARGET_FILE:windows_session_tool>
      ${TESSARO_LINUX_EXE_E2E})
  # X servers that start side by side can take each other's display.
  set_tests_properties(tessaro_exe_e2e PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK x-server)
endif()

# The installer (packaging/windows/installer.cmake) under Wine, in a prefix and on an X
# display of its own: silent install into a chosen and into the default folder, the files,
# shortcut and registry entries, the installed Tessaro.exe's window, and silent uninstalls
# that take away exactly what was installed. Skipped when makensis, xvfb-run or xdotool is
# missing. The installer is written first, by a test of its own.
if(TARGET installer)
  add_test(NAME installer_build
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target installer)
  set_tests_properties(installer_build PROPERTIES FIXTURES_SETUP installer TIMEOUT 300)
  set(installer_exe ${TESSARO_INSTALLER})
else()
  set(installer_exe "")
endif()
add_test(NAME installer_exe
  COMMAND ${TESSARO_TEST_LAUNCHER} bash ${CMAKE_CURRENT_SOURCE_DIR}/package/installer_exe_test.sh
    ${TESSARO_WINE_RUN} "${installer_exe}" ${PROJECT_VERSION}
    $<TARGET_FILE:windows_session_tool>)
set_tests_properties(installer_exe PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
  FIXTURES_REQUIRED installer RESOURCE_LOCK x-server)

# Libraries from the system folder only: a stub wininet.dll that marks its loading, planted
# in the working folder, must not be loaded by WinInet's first use.
add_library(wininet_plant SHARED platform/wininet_plant.c)
set_target_properties(wininet_plant PROPERTIES PREFIX "" OUTPUT_NAME wininet-plant)
add_executable(platform_windows_dll_search_tests platform/windows_dll_search_test.cpp)
target_include_directories(platform_windows_dll_search_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_windows_dll_search_tests PRIVATE tessaro::platform
  tessaro_test_env GTest::gtest_main)
add_dependencies(platform_windows_dll_search_tests wininet_plant)
gtest_discover_tests(platform_windows_dll_search_tests DISCOVERY_TIMEOUT 120)
