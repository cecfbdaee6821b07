; The player's installer of Morvane Launcher: per user, without administrator
; rights, into %LOCALAPPDATA%\Programs\Morvane Launcher. Built by the CMake
; target "installer" (data/windows/CMakeLists.txt), which defines:
;   VERSION          the project's version, "0.1.0"
;   VERSION_NUMBERS  the same as four numbers, "0.1.0.0"
;   OUTFILE          the installer to write
;   ICON             the launcher's icon
;   CONSOLE_PROGRAM  morvane-launcherctl.exe
;   WINDOW_PROGRAM   morvane-launcher.exe, when it is built
;   WEBVIEW_LOADER   WebView2Loader.dll, with the window
;
; Command line, besides NSIS's own /S and /D=<folder>:
;   uninstall.exe /S                    removes the program, leaves the player's data
;   uninstall.exe /S /REMOVEPLAYERDATA  removes the player's data and sign-in too
; Exit codes: 0 done, 1 cancelled by the player, 2 stopped by a failure,
; 3 refused because the launcher runs from the installation folder.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true
ManifestLongPathAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "Morvane Launcher"
!define PUBLISHER "heronwick"
!define APP_ID "ru.heronwick.launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The Evergreen WebView2 runtime's client key; its "pv" value is the
; installed version (machine-wide under WOW6432Node, or for this user).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The launcher's stored sign-in in the Credential Manager, and the name an
; earlier launcher stored it under.
!define TOKEN_TARGET "Morvane.Launcher.RefreshToken"
!define LEGACY_TOKEN_TARGET "HeronWick.Launcher.RefreshToken"
!define CRED_TYPE_GENERIC 1
!define EXIT_LAUNCHER_RUNS 3

!ifdef WINDOW_PROGRAM
  !define MAIN_PROGRAM "morvane-launcher.exe"
!else
  !define MAIN_PROGRAM "morvane-launcherctl.exe"
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef WINDOW_PROGRAM
  !define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_PROGRAM}"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Программа, её ярлык и запись в списке программ будут удалены. Отметьте пункт ниже, чтобы удалить и данные игрока."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

VIAddVersionKey /LANG=${LANG_RUSSIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "© ${PUBLISHER}"

; Leaves in $R0 the path of a program running from the installation folder
; (the window or the console program), or "" when none runs. Windows keeps
; a running program's file, so it is neither replaced nor removed then.
!macro FIND_RUNNING_LAUNCHER un
Function ${un}FindRunningLauncher
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $R0 ""
  ; Room for 16384 process ids; K32EnumProcesses fills what fits.
  System::Alloc 65536
  Pop $0
  System::Call "kernel32::K32EnumProcesses(p r0, i 65536, *i .r1) i .r2"
  ${If} $2 <> 0
    StrCpy $3 0
    ${DoWhile} $3 < $1
      IntPtrOp $4 $0 + $3
      System::Call "*$4(i .r5)"
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r5) p .r6"
      ${If} $6 P<> 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r5"
        System::Call "kernel32::CloseHandle(p r6)"
        ${If} $5 <> 0
          ${If} $4 == "$INSTDIR\morvane-launcher.exe"
          ${OrIf} $4 == "$INSTDIR\morvane-launcherctl.exe"
            StrCpy $R0 $4
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $3 $3 + 4
    ${Loop}
  ${EndIf}
  System::Free $0
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro FIND_RUNNING_LAUNCHER ""
!insertmacro FIND_RUNNING_LAUNCHER "un."

; Whether the WebView2 runtime the window needs is installed: $R1 is its
; version, or "" when it is missing.
Function FindWebView2
  ReadRegStr $R1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R1 == ""
  ${OrIf} $R1 == "0.0.0.0"
    ReadRegStr $R1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R1 == "0.0.0.0"
    StrCpy $R1 ""
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call FindWebView2
  ${If} $R1 == ""
    ; A silent installation goes on: the launcher says the same when it starts.
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "Для работы ${PRODUCT} нужна среда выполнения Microsoft Edge WebView2, а на этом компьютере её нет.$\r$\n$\r$\nУстановите её с сайта Microsoft: откройте https://developer.microsoft.com/microsoft-edge/webview2/ и скачайте «Evergreen Bootstrapper» или «Evergreen Standalone Installer». В Windows 11 она обычно уже есть.$\r$\n$\r$\nНажмите «ОК», чтобы продолжить установку, или «Отмена», чтобы выйти." /SD IDOK IDOK webview2_done
    Quit
    webview2_done:
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call FindRunningLauncher
  ${If} $R0 != ""
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} сейчас запущен ($R0). Закройте его и запустите установку снова." /SD IDOK
    SetErrorLevel ${EXIT_LAUNCHER_RUNS}
    Abort "${PRODUCT} запущен: установка не выполнена."
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=morvane-launcherctl.exe" "${CONSOLE_PROGRAM}"
!ifdef WINDOW_PROGRAM
  File "/oname=morvane-launcher.exe" "${WINDOW_PROGRAM}"
  File "/oname=WebView2Loader.dll" "${WEBVIEW_LOADER}"
!else
  ; A version with the window may be installed here; this one has none.
  Delete "$INSTDIR\morvane-launcher.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the window; without one, a console that shows the
  ; console program's commands and stays open for them.
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
!ifdef WINDOW_PROGRAM
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${MAIN_PROGRAM}" "" "$INSTDIR\${MAIN_PROGRAM}" 0
!else
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\${MAIN_PROGRAM}" --help"' "$INSTDIR\${MAIN_PROGRAM}" 0
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes the file or folder on the stack and all in it without following
; links: a symbolic link or junction is removed itself, what it points to
; stays (a product in a folder the player chose may be behind one).
Function un.RemoveTree
  Exch $0
  Push $1
  Push $2
  Push $3
  System::Call "kernel32::GetFileAttributesW(w r0) i .r3"
  ${If} $3 <> -1
    IntOp $1 $3 & 0x400 ; FILE_ATTRIBUTE_REPARSE_POINT
    IntOp $2 $3 & 0x10  ; FILE_ATTRIBUTE_DIRECTORY
    ${If} $2 = 0
      Delete "$0"
    ${ElseIf} $1 <> 0
      RMDir "$0"
    ${Else}
      FindFirst $1 $2 "$0\*"
      ${DoWhile} $2 != ""
        ${If} $2 != "."
        ${AndIf} $2 != ".."
          Push "$0\$2"
          Call un.RemoveTree
        ${EndIf}
        FindNext $1 $2
      ${Loop}
      FindClose $1
      RMDir "$0"
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\morvane-launcher.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\morvane-launcherctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when nothing else is left there.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The player's data: the launcher's registry of installed products, the
; products installed into the launcher's own folder, the downloads, the
; window's web view profile and the stored sign-in. Products in folders the player chose lie elsewhere and are
; not touched; the data folder itself goes only when nothing else is in it.
Section /o "un.Удалить данные игрока: установленные в папку лаунчера продукты, загрузки и сохранённый вход" UnSecPlayerData
  StrCpy $0 "\\?\$LOCALAPPDATA\${APP_ID}"
  Delete "$0\launcher.sqlite3"
  Delete "$0\launcher.sqlite3-wal"
  Delete "$0\launcher.sqlite3-shm"
  Delete "$0\launcher.sqlite3-journal"
  Push "$0\apps"
  Call un.RemoveTree
  Push "$0\downloads"
  Call un.RemoveTree
  ; The window's web view profile (cookies, caches).
  Push "$0\webview2"
  Call un.RemoveTree
  RMDir "$0"
  System::Call "advapi32::CredDeleteW(w '${TOKEN_TARGET}', i ${CRED_TYPE_GENERIC}, i 0) i"
  System::Call "advapi32::CredDeleteW(w '${LEGACY_TOKEN_TARGET}', i ${CRED_TYPE_GENERIC}, i 0) i"
SectionEnd

; After the sections: it selects one.
Function un.onInit
  SetShellVarContext current
  Call un.FindRunningLauncher
  ${If} $R0 != ""
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} сейчас запущен ($R0). Закройте его и запустите удаление снова." /SD IDOK
    SetErrorLevel ${EXIT_LAUNCHER_RUNS}
    Quit
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEPLAYERDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecPlayerData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
