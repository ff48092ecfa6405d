; The Windows installer of Plivora Desktop, built by makensis through CMake
; (packaging/windows/CMakeLists.txt). It installs for the current user only, so
; the program's updater can start it without elevation, and it takes the
; switches the updater passes, with their usual meaning:
;   /VERYSILENT /SILENT    no window at all      /SUPPRESSMSGBOXES  no message box
;   /NORESTART             (never restarts the computer in any case)
;   /CLOSEAPPLICATIONS     wait for running copies from the install folder, then close them
;   /RESTARTAPPLICATIONS   start the program again after a successful update
;   /LOG=PATH  /LOG        a plain-text log at PATH (or in the temporary folder)
; Any other switch is ignored. The uninstaller takes /S (or /VERYSILENT),
; /SUPPRESSMSGBOXES, /LOG=PATH and /DELETEUSERDATA (also remove the user's data).
;
; Defines from the build: VERSION, VERSION4 (four groups), PUBLISHER, HOMEPAGE,
; APP_EXE, LOADER_DLL, HELPER_EXE, ICON, OUTFILE and, for a signed build,
; SIGN_COMMAND (a command that signs the file named by its last argument);
; CLOSE_WAIT_MS optionally.

Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma
CRCCheck on
; No file times in the installer, so that two builds give the same bytes.
SetDateSave off

!define PRODUCT "Plivora Desktop"
!define EXE "PlivoraDesktop.exe"
!define VERSION_FILE "desktop_app_version.txt"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define OLD_SHORTCUT "$SMPROGRAMS\Plivora.lnk"
!define DESKTOP_SHORTCUT "$DESKTOP\${PRODUCT}.lnk"
; The program's AppUserModelID, which it also sets on itself: the taskbar
; groups its window with the pinned shortcut only when both carry it.
!define APP_ID "Plivora.Desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PlivoraDesktop"
!define USER_DATA "$APPDATA\PlivoraDesktop"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; The Evergreen bootstrapper, which the wizard offers to download and run.
!ifndef RUNTIME_BOOTSTRAPPER_URL
!define RUNTIME_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; A silent install that put the program in place without the runtime ends so.
!define EXIT_RUNTIME_MISSING 3
; How long running copies get to end by themselves (the updater ends its own
; copy a second after starting the installer) before they are closed.
!ifndef CLOSE_WAIT_MS
!define CLOSE_WAIT_MS 15000
!endif

!ifdef SIGN_COMMAND
!finalize '${SIGN_COMMAND} "%1"'
!uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide
; The uninstaller's components page counts what is freed, not required.
SpaceTexts "Space freed: "

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "PlivoraDesktop-Setup-${VERSION}.exe"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_ABORT LogCancel
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Put a shortcut on the desktop"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION MakeDesktopShortcut
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you alone, without administrator rights. Your settings and sign-in are kept.$\r$\n$\r$\nIf ${PRODUCT} is running, Setup will ask to close it.$\r$\n$\r$\nClick Install to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
Page custom RuntimePageShow RuntimePageLeave
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Silent          ; 1: no window
Var NoMessageBoxes  ; 1: every message box takes its default answer
Var CloseApps       ; 1: close running copies
Var UserAgreed      ; 1: the user agreed to close the running copies
Var KeepApps        ; 1: /NOCLOSEAPPLICATIONS, running copies are never closed
Var RestartApps     ; 1: start the program after an update
Var DeleteUserData  ; 1: the uninstaller also removes the user's data
Var LogPath
Var LogHandle
Var Ignored         ; switches that mean nothing here, for the log
Var Updating        ; 1: an installed copy is being replaced
Var ClosedCopies    ; 1: copies were running when the install began
Var CheckFailed     ; 1: the running copies could not be looked for
Var AskAnswer
Var RuntimeMissing  ; 1: no WebView2 runtime was found
Var RuntimeText     ; the runtime page's text control
Var RenameFailed    ; 1: the last RENAME_FOLDER left the folder where it was

; A message box unless /SUPPRESSMSGBOXES, which takes the default answer;
; the answer is left in $AskAnswer. Every message is logged.
!define MB_OK_STOP 0x10
!define MB_OK_WARN 0x30
!define MB_OKCANCEL_WARN 0x31
!define ID_OK 1
!define ID_CANCEL 2
!macro ASK flags text default
  ${LOG} `Message: ${text}`
  StrCpy $AskAnswer ${default}
  ${If} $NoMessageBoxes != 1
    Push $R9
    StrCpy $R9 `${text}`
    System::Call 'user32::MessageBoxW(p $HWNDPARENT, w r19, w "${PRODUCT}", i ${flags}) i .s'
    Exch
    Pop $R9
    Pop $AskAnswer
  ${EndIf}
!macroend
!define ASK "!insertmacro ASK"

!macro LOG text
  Push `${text}`
  Call ${__LOG_PREFIX}Log
!macroend
!define LOG "!insertmacro LOG"

; Functions the installer and the uninstaller both need ("un." for the latter).
!macro SHARED_FUNCTIONS un
  Function ${un}Log
    Exch $0
    ${If} $LogHandle != ""
      Push $1
      Push $2
      Push $3
      Push $4
      Push $5
      Push $6
      Push $7
      ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
      FileWrite $LogHandle "$3-$2-$1 $5:$6:$7  $0$\r$\n"
      Pop $7
      Pop $6
      Pop $5
      Pop $4
      Pop $3
      Pop $2
      Pop $1
    ${EndIf}
    Pop $0
  FunctionEnd

  ; The command line split by the Windows rules (CommandLineToArgvW), so that
  ; a whole argument in quotes, "/LOG=C:\a b\x.log", keeps its spaces.
  Function ${un}ParseArguments
    StrCpy $Silent 0
    StrCpy $NoMessageBoxes 0
    StrCpy $CloseApps 0
    StrCpy $UserAgreed 0
    StrCpy $KeepApps 0
    StrCpy $RestartApps 0
    StrCpy $DeleteUserData 0
    StrCpy $LogPath ""
    StrCpy $Ignored ""
    ${If} ${Silent}
      StrCpy $Silent 1
    ${EndIf}
    System::Call 'kernel32::GetCommandLineW() p .r0'
    System::Call 'shell32::CommandLineToArgvW(p r0, *i .r1) p .r2'
    ${If} $2 P<> 0
      StrCpy $3 1
      ${DoWhile} $3 < $1
        IntOp $4 $3 * 8
        IntPtrOp $4 $2 + $4
        System::Call '*$4(p .r5)'
        System::Call 'kernel32::lstrcpynW(w .r6, p r5, i ${NSIS_MAX_STRLEN}) p'
        StrCpy $7 $6 5
        ${If} $6 == "/VERYSILENT"
        ${OrIf} $6 == "/SILENT"
        ${OrIf} $6 == "/S"
          StrCpy $Silent 1
        ${ElseIf} $6 == "/SUPPRESSMSGBOXES"
          StrCpy $NoMessageBoxes 1
        ${ElseIf} $6 == "/CLOSEAPPLICATIONS"
          StrCpy $CloseApps 1
        ${ElseIf} $6 == "/NOCLOSEAPPLICATIONS"
          StrCpy $CloseApps 0
          StrCpy $KeepApps 1
        ${ElseIf} $6 == "/RESTARTAPPLICATIONS"
          StrCpy $RestartApps 1
        ${ElseIf} $6 == "/NORESTARTAPPLICATIONS"
          StrCpy $RestartApps 0
        ${ElseIf} $6 == "/DELETEUSERDATA"
          StrCpy $DeleteUserData 1
        ${ElseIf} $6 == "/NORESTART"
          ; Nothing here ever restarts the computer.
        ${ElseIf} $6 == "/LOG"
          StrCpy $LogPath "$TEMP\${PRODUCT} Setup Log.txt"
        ${ElseIf} $7 == "/LOG="
          StrCpy $LogPath $6 "" 5
        ${Else}
          StrCpy $Ignored "$Ignored [$6]"
        ${EndIf}
        IntOp $3 $3 + 1
      ${Loop}
      System::Call 'kernel32::LocalFree(p r2) p'
    ${EndIf}
    ${If} $LogPath != ""
      ${GetParent} $LogPath $0
      CreateDirectory $0
      ClearErrors
      FileOpen $LogHandle $LogPath w
      ${If} ${Errors}
        StrCpy $LogHandle ""
      ${EndIf}
    ${EndIf}
  FunctionEnd

  Function ${un}CloseLog
    ${If} $LogHandle != ""
      FileClose $LogHandle
      StrCpy $LogHandle ""
    ${EndIf}
  FunctionEnd

  ; Running copies from the install folder: waits for them, then closes them
  ; when asked to (or when the user agrees); sets the error flag when some are
  ; still running.
  Function ${un}EndRunningCopies
    InitPluginsDir
    File "/oname=$PLUGINSDIR\setup_helper.exe" "${HELPER_EXE}"
    ; This process may run from the folder itself (an uninstaller run in place).
    System::Call 'kernel32::GetCurrentProcessId() i .r2'
    StrCpy $R7 $2
    nsExec::ExecToStack '"$PLUGINSDIR\setup_helper.exe" running "$INSTDIR" --except=$R7'
    Pop $0
    Pop $1
    ClearErrors
    ${If} $0 == 0
      Return
    ${EndIf}
    ; Only 3 says that copies run; any other code (the helper failing, or not
    ; starting at all: "error") says nothing about them.
    ${If} $0 != 3
      ${LOG} "Failed: whether ${PRODUCT} runs from $INSTDIR could not be told (the helper ended with $0): $1"
      StrCpy $CheckFailed 1
      SetErrors
      Return
    ${EndIf}
    StrCpy $ClosedCopies 1
    ${LOG} "Running ($0): $1"
    ${If} $CloseApps != 1
    ${AndIf} $Silent != 1
      ${ASK} ${MB_OKCANCEL_WARN} "${PRODUCT} is running. Choose OK to close it and continue, or Cancel to stop." ${ID_CANCEL}
      ${If} $AskAnswer == ${ID_OK}
        StrCpy $CloseApps 1
        StrCpy $UserAgreed 1
      ${EndIf}
    ${EndIf}
    ${If} $CloseApps != 1
      ${LOG} "${PRODUCT} is running from $INSTDIR and was not closed."
      SetErrors
      Return
    ${EndIf}
    ; A copy the user agreed to close is asked at once; only the updater's
    ; own copy, which is ending itself, gets the grace first.
    ${If} $UserAgreed == 1
      StrCpy $0 0
    ${Else}
      StrCpy $0 ${CLOSE_WAIT_MS}
    ${EndIf}
    ${LOG} "Closing running copies after $0 ms for them to end by themselves"
    nsExec::ExecToStack '"$PLUGINSDIR\setup_helper.exe" close "$INSTDIR" $0 --except=$R7'
    Pop $0
    Pop $1
    ${LOG} "Closing running copies: $1"
    ClearErrors
    ${If} $0 != 0
      SetErrors
    ${EndIf}
  FunctionEnd
!macroend

!define __LOG_PREFIX ""
!insertmacro SHARED_FUNCTIONS ""
!undef __LOG_PREFIX
!define __LOG_PREFIX "un."
!insertmacro SHARED_FUNCTIONS "un."
!undef __LOG_PREFIX
!define __LOG_PREFIX ""

Function .onInit
  SetShellVarContext current
  Call ParseArguments
  ${If} $Silent == 1
    SetSilent silent
  ${EndIf}
  ${LOG} "${PRODUCT} ${VERSION} setup"
  ${LOG} "Command line: $CMDLINE"
  ${If} $Ignored != ""
    ${LOG} "Ignored switches:$Ignored"
  ${EndIf}
  StrCpy $Updating 0
  StrCpy $ClosedCopies 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    StrCpy $Updating 1
    ${LOG} "Updating the installed version $0 in $INSTDIR"
  ${Else}
    ${LOG} "Installing into $INSTDIR"
  ${EndIf}
FunctionEnd

; A folder rename, tried for up to 5 s: a virus scanner or the search indexer
; may hold a just-written file for a moment. The result is left in
; $RenameFailed (1: the folder is still where it was): the error flag cannot
; carry it, as testing it clears it.
!macro RENAME_FOLDER from to
  StrCpy $RenameFailed 1
  Push $R8
  StrCpy $R8 0
  ${Do}
    ClearErrors
    Rename `${from}` `${to}`
    ${IfNot} ${Errors}
      StrCpy $RenameFailed 0
      ${Break}
    ${EndIf}
    IntOp $R8 $R8 + 1
    ${If} $R8 >= 20
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $R8
!macroend

; The new files go into a folder beside the install folder first; only a
; complete copy takes the install folder's place, and the old one is put back
; if that fails, so a failed update leaves the old version runnable.
Section "Plivora Desktop" SecProgram
  SectionIn RO
  SetShellVarContext current
  StrCpy $8 "$INSTDIR.new"
  StrCpy $9 "$INSTDIR.old"

  StrCpy $CheckFailed 0
  Call EndRunningCopies
  ${If} ${Errors}
    ${If} $CheckFailed == 1
      ${LOG} "Failed: nothing was changed."
      ${ASK} ${MB_OK_STOP} "Setup could not tell whether ${PRODUCT} is running, so it changed nothing. Run setup again." ${ID_OK}
      SetErrorLevel 2
      Abort
    ${EndIf}
    ${LOG} "Failed: ${PRODUCT} is still running; nothing was changed."
    ${ASK} ${MB_OK_STOP} "${PRODUCT} is still running, so it could not be updated. Close it and run setup again." ${ID_OK}
    SetErrorLevel 5
    Abort
  ${EndIf}

  RMDir /r $8
  RMDir /r $9
  ClearErrors
  SetOutPath $8
  File "/oname=${EXE}" "${APP_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  ; The program reads its version from this file beside it.
  FileOpen $0 "$8\${VERSION_FILE}" w
  FileWrite $0 "${VERSION}"
  FileClose $0
  WriteUninstaller "$8\${UNINSTALLER}"
  ; Out of the staging folder, so that it can be renamed.
  SetOutPath $TEMP
  ${If} ${Errors}
    ${LOG} "Failed: the new files could not be written to $8."
    RMDir /r $8
    SetErrorLevel 2
    Abort
  ${EndIf}

  ${LOG} "Replacing $INSTDIR with $8"
  ${If} ${FileExists} "$INSTDIR\*.*"
    !insertmacro RENAME_FOLDER $INSTDIR $9
    ${If} $RenameFailed == 1
      ${LOG} "Failed: $INSTDIR is in use (a program, a window or a scanner holds it); the installed version is unchanged."
      RMDir /r $8
      ${ASK} ${MB_OK_STOP} "$INSTDIR is in use, so ${PRODUCT} could not be updated. Close what uses it and run setup again." ${ID_OK}
      SetErrorLevel 5
      Abort
    ${EndIf}
  ${EndIf}
  !insertmacro RENAME_FOLDER $8 $INSTDIR
  ${If} $RenameFailed == 1
    ${LOG} "Failed: $8 could not become $INSTDIR."
    ${If} ${FileExists} "$9\*.*"
      !insertmacro RENAME_FOLDER $9 $INSTDIR
      ${If} $RenameFailed == 1
        ${LOG} "Failed: the installed version could not be put back; it is in $9."
      ${Else}
        ${LOG} "The installed version is put back in $INSTDIR."
      ${EndIf}
    ${EndIf}
    RMDir /r $8
    ${If} ${FileExists} "$8\*.*"
      ${LOG} "$8 could not be removed; the next setup removes it."
    ${EndIf}
    ${ASK} ${MB_OK_STOP} "${PRODUCT} could not be updated: its folder could not be replaced. Run setup again." ${ID_OK}
    SetErrorLevel 2
    Abort
  ${EndIf}
  RMDir /r $9
  ${LOG} "Installed ${EXE}, WebView2Loader.dll and ${VERSION_FILE} (${VERSION}) in $INSTDIR"

  Delete "${OLD_SHORTCUT}"
  Push "${SHORTCUT}"
  Call WriteShortcut
  ; An update keeps a desktop shortcut that is there; only the wizard's
  ; finish page adds one.
  ${If} ${FileExists} "${DESKTOP_SHORTCUT}"
    Push "${DESKTOP_SHORTCUT}"
    Call WriteShortcut
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  ; Run in place (_?=, which must come last) the uninstaller returns only when
  ; the removal is done, with its real exit code; otherwise it would hand over to
  ; a copy of itself in the temporary folder, return 0 at once and leave the copy.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Call InstalledSize
  Pop $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${LOG} "Uninstall entry: HKCU\${UNINSTALL_KEY} ($0 KB)"

  Call DetectRuntime
  ${If} $RuntimeMissing == 1
    ${LOG} "The Microsoft Edge WebView2 Runtime is missing; it is at ${RUNTIME_URL}"
    ; The wizard offers it on a page of its own; a silent run says so by its code.
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNTIME_MISSING}
    ${EndIf}
  ${EndIf}
SectionEnd

; The size in KB of the files in $INSTDIR (which holds no folders), left on
; the stack. Not ${GetSize}: that prints its raw figures ("Size:2194 Kb
; Files:4 Folders:") on the installing page, whatever SetDetailsPrint says.
Function InstalledSize
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ClearErrors
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${DoUntil} ${Errors}
    ${IfNot} ${FileExists} "$INSTDIR\$1\*.*"
      FileOpen $2 "$INSTDIR\$1" r
      ${IfNot} ${Errors}
        FileSeek $2 0 END $3
        FileClose $2
        IntOp $4 $4 + $3
      ${EndIf}
    ${EndIf}
    ClearErrors
    FindNext $0 $1
  ${Loop}
  FindClose $0
  IntOp $4 $4 / 1024
  Exch $4
  Exch
  Pop $3
  Exch
  Pop $2
  Exch
  Pop $1
  Exch
  Pop $0
FunctionEnd

; Sets $RuntimeMissing. First the keys the runtime's documentation names: a
; version "pv" other than empty or 0.0.0.0 under the runtime's client key, per
; machine (the 32-bit view on 64-bit Windows) or per user. Then the question the
; program itself asks at start, through the loader it ships, which also finds a
; runtime that the keys do not show.
Function DetectRuntime
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $RuntimeMissing 1
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $RuntimeMissing 0
    ${LOG} "WebView2 Runtime $0 (registry)"
  ${Else}
    StrCpy $0 1
    StrCpy $1 0
    System::Call 'kernel32::LoadLibraryW(w "$INSTDIR\WebView2Loader.dll") p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::GetProcAddress(p r2, m "GetAvailableCoreWebView2BrowserVersionString") p .r3'
      ${If} $3 P<> 0
        System::Call '::$3(p 0, *p .r1) i .r0'
      ${EndIf}
    ${EndIf}
    ${If} $0 == 0
    ${AndIf} $1 P<> 0
      StrCpy $RuntimeMissing 0
      System::Call 'ole32::CoTaskMemFree(p r1)'
      ${LOG} "WebView2 Runtime found by the loader"
    ${EndIf}
    ${If} $2 P<> 0
      System::Call 'kernel32::FreeLibrary(p r2)'
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The page that says the runtime is missing, and offers to fetch it.
Function RuntimePageShow
  ${If} $RuntimeMissing != 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2 Runtime" "${PRODUCT} needs it to show its pages."
  nsDialogs::Create 1018
  Pop $0
  ${LOG} "Showing the runtime's page"
  ${NSD_CreateLabel} 0 0 100% 60u "The Microsoft Edge WebView2 Runtime is not installed on this computer, and ${PRODUCT} cannot start without it.$\r$\n$\r$\nSetup can download Microsoft's installer of the Evergreen runtime and run it now. You can also get it later from ${RUNTIME_URL}"
  Pop $RuntimeText
  ${NSD_CreateButton} 0 70u 60% 14u "&Download and install the runtime"
  Pop $0
  ${NSD_OnClick} $0 FetchRuntime
  nsDialogs::Show
FunctionEnd

Function RuntimePageLeave
FunctionEnd

Function FetchRuntime
  Pop $0
  InitPluginsDir
  StrCpy $1 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  ${LOG} "Downloading ${RUNTIME_BOOTSTRAPPER_URL}"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${RUNTIME_BOOTSTRAPPER_URL}", w r1, i 0, p 0) i .r2'
  ${If} $2 != 0
    ${LOG} "The runtime's installer could not be downloaded ($2)."
    ${NSD_SetText} $RuntimeText "The runtime's installer could not be downloaded. Check the connection and try again, or get it from ${RUNTIME_URL}"
    Return
  ${EndIf}
  ExecWait '"$1" /install' $2
  ${LOG} "The runtime's installer ended with $2"
  Call DetectRuntime
  ${If} $RuntimeMissing == 1
    ${NSD_SetText} $RuntimeText "The runtime is still not installed. Try again, or get it from ${RUNTIME_URL}"
  ${Else}
    ${NSD_SetText} $RuntimeText "The Microsoft Edge WebView2 Runtime is installed. Click Next to finish."
  ${EndIf}
FunctionEnd

; Starting the program without the runtime would only show its message.
Function FinishPageShow
  ${LOG} "Showing the finish page"
  ${If} $RuntimeMissing == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

; The folder the program and its shortcuts start in: its own state folder, so
; that neither it nor what it starts holds the install folder (which would
; make the next update's folder swap fail).
Function EnterNeutralFolder
  CreateDirectory "${USER_DATA}"
  SetOutPath "${USER_DATA}"
FunctionEnd

; The shortcut named on the stack, to the installed program.
Function WriteShortcut
  Exch $0
  Call EnterNeutralFolder
  nsExec::ExecToStack '"$PLUGINSDIR\setup_helper.exe" shortcut "$0" "$INSTDIR\${EXE}" "${USER_DATA}" "${APP_ID}" "Game reviews, friends$\' reviews and your backlog"'
  Pop $1
  Pop $2
  ${If} $1 == 0
    ${LOG} "Shortcut: $0"
  ${Else}
    ; Without the helper's shortcut the program still has one to start from.
    CreateShortcut "$0" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL
    ${LOG} "Shortcut without the application ID ($1): $0"
  ${EndIf}
  Pop $0
FunctionEnd

Function StartProgram
  Call EnterNeutralFolder
  Exec '"$INSTDIR\${EXE}"'
  ${LOG} "Started $INSTDIR\${EXE}"
FunctionEnd

Function MakeDesktopShortcut
  Push "${DESKTOP_SHORTCUT}"
  Call WriteShortcut
FunctionEnd

Function .onInstSuccess
  ${LOG} "Setup finished."
  ${If} $RestartApps == 1
    ${If} $Updating == 1
    ${OrIf} $ClosedCopies == 1
      Call StartProgram
    ${EndIf}
  ${EndIf}
  Call CloseLog
FunctionEnd

Function .onInstFailed
  ${LOG} "Setup failed."
  Call CloseLog
FunctionEnd

Function LogCancel
  ${LOG} "Setup was cancelled."
  Call CloseLog
FunctionEnd

; ---- Uninstaller
!undef __LOG_PREFIX
!define __LOG_PREFIX "un."

Section "un.Plivora Desktop" SecUnProgram
  SectionIn RO
  SetShellVarContext current
  ; Not in the folder being removed.
  SetOutPath $TEMP
  ${If} $Silent == 1
  ${AndIf} $KeepApps != 1
    StrCpy $CloseApps 1
  ${EndIf}
  StrCpy $CheckFailed 0
  Call un.EndRunningCopies
  ${If} ${Errors}
    ${LOG} "Failed: ${PRODUCT} is still running or could not be looked for; nothing was removed."
    ${If} $CheckFailed == 1
      SetErrorLevel 2
    ${Else}
      SetErrorLevel 5
    ${EndIf}
    Abort
  ${EndIf}
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${VERSION_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ; Run in place, this uninstaller's own file cannot be deleted while it runs,
    ; but it can move: into the temporary folder, where a hidden command deletes
    ; it once it has ended, so that the install folder goes now.
    GetTempFileName $0
    Delete $0
    Rename "$INSTDIR\${UNINSTALLER}" $0
    ExecShell "" "$SYSDIR\cmd.exe" '/c for /l %i in (1,1,30) do @(if exist "$0" (del /f /q "$0" >nul 2>&1 & ping -n 2 127.0.0.1 >nul))' SW_HIDE
  ${EndIf}
  RMDir $INSTDIR
  Delete "${SHORTCUT}"
  Delete "${OLD_SHORTCUT}"
  Delete "${DESKTOP_SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${LOG} "Removed the program, its shortcut and its uninstall entry."
SectionEnd

Section /o "un.Also delete my ${PRODUCT} data (settings, sign-in and cache)" SecUserData
  SetShellVarContext current
  RMDir /r "${USER_DATA}"
  ${LOG} "Removed ${USER_DATA}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.ParseArguments
  ${If} $Silent == 1
    SetSilent silent
  ${EndIf}
  ${If} $DeleteUserData == 1
    SectionSetFlags ${SecUserData} ${SF_SELECTED}
  ${EndIf}
  ; What each choice frees, for the components page, which would otherwise
  ; show 0 KB: uninstall sections copy no files to count.
  ${IfNot} ${Silent}
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    SectionSetSize ${SecUnProgram} $0
    ${GetSize} "${USER_DATA}" "/S=0K" $0 $1 $2
    SectionSetSize ${SecUserData} $0
  ${EndIf}
  ${LOG} "${PRODUCT} ${VERSION} uninstall from $INSTDIR"
FunctionEnd

Function un.onUninstSuccess
  ${LOG} "Uninstall finished."
  Call un.CloseLog
FunctionEnd

Function un.onUninstFailed
  ${LOG} "Uninstall failed."
  Call un.CloseLog
FunctionEnd
