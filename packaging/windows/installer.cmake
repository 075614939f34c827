# The Windows installer (packaging/windows/tessaro.nsi), made by makensis from the programs
# of this build: `cmake --build BUILD_DIR --target installer` writes
# BUILD_DIR/Tessaro-VERSION-setup.exe. Not part of `all`; scripts/build-installer.sh builds it.
find_program(TESSARO_MAKENSIS makensis)
set(TESSARO_INSTALLER ${CMAKE_BINARY_DIR}/Tessaro-${PROJECT_VERSION}-setup.exe)
if(NOT TESSARO_MAKENSIS)
  message(STATUS "makensis not found: no installer target")
  return()
endif()

if(NOT TARGET Tessaro)
  message(STATUS "no Tessaro.exe in this build (TESSARO_BUILD_APP is off): no installer target")
  return()
endif()
set(nsi ${CMAKE_CURRENT_LIST_DIR}/tessaro.nsi)
set(icon ${PROJECT_SOURCE_DIR}/app/tessaro.ico)
add_custom_command(
  OUTPUT ${TESSARO_INSTALLER}
  COMMAND ${TESSARO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DAPP_EXE=$<TARGET_FILE:Tessaro>
    -DHTTP_EXE=$<TARGET_FILE:tessaro-http> -DICON=${icon} -DOUTFILE=${TESSARO_INSTALLER} ${nsi}
  DEPENDS ${nsi} ${icon} Tessaro tessaro-http
  COMMENT "Writing the installer Tessaro-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer DEPENDS ${TESSARO_INSTALLER})
