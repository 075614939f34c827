; The Windows installer: Tessaro.exe and tessaro-http.exe for the current user, without
; administrator rights, with a Start-menu shortcut, an uninstaller and an entry in the
; user's list of installed programs.
;
; The build passes what goes in (makensis on Linux takes -D for a define):
;   makensis -DVERSION=0.1 -DAPP_EXE=.../Tessaro.exe -DHTTP_EXE=.../tessaro-http.exe
;            -DICON=.../tessaro.ico -DOUTFILE=.../Tessaro-0.1-setup.exe tessaro.nsi
; scripts/build-installer.sh and the build's `installer` target do that.

!ifdef VERSION & APP_EXE & HTTP_EXE & ICON & OUTFILE
!else
  !error "VERSION, APP_EXE, HTTP_EXE, ICON and OUTFILE must be defined (-DNAME=VALUE)"
!endif

Unicode true
; A 64-bit installer for 64-bit programs: they run on nothing else, and Wine without its
; 32-bit half (Debian's wine64 alone) runs this one too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Tessaro"
!define PUBLISHER "The Tessaro maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
; The embedded browser renders as the current engine only when this value names the
; program. A value the user has set is theirs: it is left as it is, and kept at uninstall.
; Tessaro.exe writes the value at start too when it is missing.
!define EMULATION_KEY "Software\Microsoft\Internet Explorer\Main\FeatureControl\FEATURE_BROWSER_EMULATION"

Name "${NAME}"
OutFile "${OUTFILE}"
; $LOCALAPPDATA is the current user's as long as the shell context is "current", which is
; NSIS's default; /D= on the command line replaces this folder.
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tessaro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Tessaro"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tessaro"
  ; The shortcut's working folder is $OUTPATH: the program reads its code list from its
  ; current folder, and a user keeps it beside the program.
  SetOutPath "$INSTDIR"
  File "/oname=Tessaro.exe" "${APP_EXE}"
  File "/oname=tessaro-http.exe" "${HTTP_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\Tessaro.exe" "" "$INSTDIR\Tessaro.exe" 0

  ClearErrors
  ReadRegDWORD $0 HKCU "${EMULATION_KEY}" "Tessaro.exe"
  ${If} ${Errors}
    WriteRegDWORD HKCU "${EMULATION_KEY}" "Tessaro.exe" 11001
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "TessaroSetEmulation" 1
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tessaro.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Takes away what the installer wrote, file by file: the folder goes only when nothing
; else is left in it, so a code list or anything else the user put there stays.
Section "Uninstall"
  Delete "$INSTDIR\Tessaro.exe"
  Delete "$INSTDIR\tessaro-http.exe"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "TessaroSetEmulation"
  ${If} $0 == 1
    DeleteRegValue HKCU "${EMULATION_KEY}" "Tessaro.exe"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
