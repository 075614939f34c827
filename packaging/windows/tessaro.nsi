; The Windows installer: Tessaro.exe and tessaro-http.exe for the current user, without
; administrator rights, with a Start-menu shortcut, an uninstaller and an entry in the
; user's list of installed programs. Its pages are in Simplified Chinese on a Chinese
; Windows and in English elsewhere. It neither installs nor uninstalls while Tessaro runs:
; the running program could not be replaced or deleted, and the uninstaller would still
; take away its entry and shortcut. (This file is UTF-8, with its byte-order mark.)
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
; An upgrade goes where the installed copy is, a folder chosen with /D= included.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tessaro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartTessaro)"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one for a system whose language is not in the list.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StartTessaro ${LANG_ENGLISH} "Start Tessaro"
LangString StartTessaro ${LANG_SIMPCHINESE} "启动 Tessaro"
LangString TessaroRuns ${LANG_ENGLISH} "Tessaro is running. Close its window, then choose Retry."
LangString TessaroRuns ${LANG_SIMPCHINESE} "Tessaro 正在运行。请先关闭它的窗口，然后点“重试”。"

; Tessaro.exe holds the mutex while its window exists; versions before it are found by their
; window's class. A silent run stops at once with exit code 2.
!macro RefuseWhileTessaroRuns
  retry:
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\TessaroRunning") p .r0'
  FindWindow $1 "TessaroMainWindow"
  ${If} $0 != 0
  ${OrIf} $1 != 0
    ${If} $0 != 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(TessaroRuns)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro RefuseWhileTessaroRuns
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ; The uninstaller speaks the language the installer spoke.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallerLanguage"
  ${If} $0 != ""
    StrCpy $LANGUAGE $0
  ${EndIf}
  ; The clean-up run (see the uninstall section): once the uninstaller that started it has
  ; ended, its file goes, and the folder with it when nothing else is left.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/cleanup=" $R1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $R1) p .r2'
    ${If} $2 != 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 60000)'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    SetErrorLevel 0
    Quit
  ${EndIf}
  !insertmacro RefuseWhileTessaroRuns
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
  ; The quiet command runs the uninstaller in place (_?=): started without it, the
  ; uninstaller copies itself to the temporary folder, starts the copy and ends at once with
  ; 0, so a refusal (Tessaro still running) would never reach the program that called it.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallerLanguage" "$LANGUAGE"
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
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    ; Run in place (the quiet command), the uninstaller's own file is open until it ends: a
    ; copy of it in the temporary folder, as the one it otherwise runs from, waits for that
    ; and takes the file and the folder then.
    GetTempFileName $0
    CopyFiles /SILENT "$EXEPATH" $0
    System::Call 'kernel32::GetCurrentProcessId() i .r1'
    Exec '"$0" /S /cleanup=$1 _?=$INSTDIR'
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
