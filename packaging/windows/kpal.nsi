; SPDX-License-Identifier: GPL-3.0-or-later
;
; The KPAL installer for Windows: converter.exe, viewer.exe and
; kpal-export.exe, .kpal files opening in the viewer with the KPAL icon and
; shown as thumbnails in Explorer (kpal-thumbnail.dll), "Convert to KPAL" in
; the context menu of the pictures the converter reads, an entry in Apps &
; features and an uninstaller that takes all of it away again.
;
; Each program is registered under App Paths (Run box, `start`), and the
; install folder is added to PATH, so that a new console finds the programs
; by name: the user's PATH for a per-user install, the system's for all users.
; The PATH part is a component, on by default; /PATH=0 leaves PATH alone. The
; uninstaller takes out of PATH just the entry it added.
;
; Per user by default (no administrator rights: %LOCALAPPDATA%\Programs\KPAL,
; HKCU); for all users with /AllUsers, run as administrator (Program Files,
; HKLM). Silent with /S. Made by scripts/make-windows-package.sh:
;   makensis -DVERSION=1.0.0 -DBIN_DIR=... -DDOC_DIR=... -DOUT_FILE=... kpal.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define PRODUCT "KPAL"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KPAL"
!define CLASSES "Software\Classes"
!define FILE_CLASS "KPAL.Picture"
!define CONVERT_VERB "KPAL.Convert"
; The thumbnail provider's class (plugins/windows-thumbnail/thumbnail_clsid.hpp)
; and the shell's key for thumbnail handlers (IThumbnailProvider).
!define THUMBNAIL_CLSID "{C4A231C2-29ED-4229-9CC7-21BE14CEB739}"
!define THUMBNAIL_HANDLER "{e357fccd-a995-4576-b01f-234630154e96}"
!define APP_PATHS "Software\Microsoft\Windows\CurrentVersion\App Paths"
; Where PATH is kept, below HKCU for this user and below HKLM for all users.
!define USER_ENVIRONMENT "Environment"
!define SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\KPAL"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "KPAL developers"
VIAddVersionKey "LegalCopyright" "GNU GPL version 3 or later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${DOC_DIR}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var AllUsers
Var EnvironmentKey

; The pictures the converter reads, by their usual extensions.
!macro ForEachPicture MACRO
  !insertmacro ${MACRO} ".bmp"
  !insertmacro ${MACRO} ".dib"
  !insertmacro ${MACRO} ".gif"
  !insertmacro ${MACRO} ".ico"
  !insertmacro ${MACRO} ".cur"
  !insertmacro ${MACRO} ".jpg"
  !insertmacro ${MACRO} ".jpeg"
  !insertmacro ${MACRO} ".jpe"
  !insertmacro ${MACRO} ".jfif"
  !insertmacro ${MACRO} ".png"
  !insertmacro ${MACRO} ".tga"
!macroend

!macro AddConvertVerb EXT
  WriteRegStr SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}" "" "Convert to KPAL"
  WriteRegStr SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}" "Icon" "$INSTDIR\converter.exe,0"
  WriteRegStr SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}\command" "" '"$INSTDIR\converter.exe" "%1"'
!macroend

!macro AddAppPath EXE
  WriteRegStr SHCTX "${APP_PATHS}\${EXE}" "" "$INSTDIR\${EXE}"
  WriteRegStr SHCTX "${APP_PATHS}\${EXE}" "Path" "$INSTDIR"
!macroend

; Only while the entry still names this program.
!macro RemoveAppPath EXE
  ReadRegStr $0 SHCTX "${APP_PATHS}\${EXE}" ""
  ${If} $0 == "$INSTDIR\${EXE}"
    DeleteRegKey SHCTX "${APP_PATHS}\${EXE}"
  ${EndIf}
!macroend

; WithoutEntry, for the installer and the uninstaller: the list $R0 of
; PATH without the first entry that is $R1 (case ignored, as Windows ignores
; it, and a trailing backslash too), in $R2, with the separator before it (or,
; for the first entry, the one after it); $R3 is 1 when there was such an
; entry, else 0 and $R2 is $R0. Uses $R4 to $R7.
!macro DefineWithoutEntry UN
Function ${UN}WithoutEntry
  StrCpy $R3 0
  StrCpy $R2 $R0
  StrCpy $R4 $R1 "" -1
  ${If} $R4 == "\"
    StrCpy $R1 $R1 -1
  ${EndIf}
  StrLen $R5 $R0
  StrCpy $R6 0 ; where the entry starts
  StrCpy $R7 0 ; where it ends
  ${Do}
    StrCpy $R4 $R0 1 $R7
    ${If} $R4 == ";"
    ${OrIf} $R7 >= $R5
      IntOp $R4 $R7 - $R6
      StrCpy $R4 $R0 $R4 $R6
      StrCpy $R2 $R4 "" -1
      ${If} $R2 == "\"
        StrCpy $R4 $R4 -1
      ${EndIf}
      StrCpy $R2 $R0
      ${If} $R4 == $R1
        StrCpy $R3 1
        ${If} $R6 > 0
          IntOp $R4 $R6 - 1
          StrCpy $R2 $R0 $R4
          StrCpy $R4 $R0 "" $R7
          StrCpy $R2 "$R2$R4"
        ${Else}
          IntOp $R4 $R7 + 1
          StrCpy $R2 $R0 "" $R4
        ${EndIf}
        ${Break}
      ${EndIf}
      IntOp $R6 $R7 + 1
    ${EndIf}
    ${If} $R7 >= $R5
      ${Break}
    ${EndIf}
    IntOp $R7 $R7 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro DefineWithoutEntry ""
!insertmacro DefineWithoutEntry "un."

; PathValueExists: $R9 is 1 when the environment key has a value named Path
; (ReadRegStr fails alike on a missing value and on one too long for it).
Function PathValueExists
  StrCpy $R9 0
  StrCpy $R6 0
  ${Do}
    ClearErrors
    EnumRegValue $R7 SHCTX $EnvironmentKey $R6
    ${If} ${Errors}
    ${OrIf} $R7 == ""
      ${Break}
    ${EndIf}
    ${If} $R7 == "Path"
      StrCpy $R9 1
      ${Break}
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd

!macro RemoveConvertVerb EXT
  DeleteRegKey SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\SystemFileAssociations\${EXT}"
!macroend


Section "KPAL programs" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\converter.exe"
  File "${BIN_DIR}\viewer.exe"
  File "${BIN_DIR}\kpal-export.exe"
  File "${BIN_DIR}\kpal-thumbnail.dll"
  File "${DOC_DIR}\README.txt"
  File "${DOC_DIR}\LICENSE.txt"
  File "${DOC_DIR}\LICENSE-libkpal.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; .kpal files open in the viewer and show the KPAL icon.
  WriteRegStr SHCTX "${CLASSES}\.kpal" "" "${FILE_CLASS}"
  WriteRegStr SHCTX "${CLASSES}\.kpal" "Content Type" "image/x-kpal"
  WriteRegStr SHCTX "${CLASSES}\.kpal\OpenWithProgids" "${FILE_CLASS}" ""
  WriteRegStr SHCTX "${CLASSES}\${FILE_CLASS}" "" "KPAL picture"
  WriteRegStr SHCTX "${CLASSES}\${FILE_CLASS}\DefaultIcon" "" "$INSTDIR\viewer.exe,0"
  WriteRegStr SHCTX "${CLASSES}\${FILE_CLASS}\shell" "" "open"
  WriteRegStr SHCTX "${CLASSES}\${FILE_CLASS}\shell\open\command" "" '"$INSTDIR\viewer.exe" "%1"'
  WriteRegStr SHCTX "${CLASSES}\Applications\viewer.exe\SupportedTypes" ".kpal" ""
  WriteRegStr SHCTX "${CLASSES}\Applications\viewer.exe\shell\open\command" "" '"$INSTDIR\viewer.exe" "%1"'

  ; Explorer draws .kpal thumbnails with kpal-thumbnail.dll, an in-process
  ; server that takes the file as a stream.
  WriteRegStr SHCTX "${CLASSES}\CLSID\${THUMBNAIL_CLSID}" "" "KPAL thumbnail provider"
  WriteRegStr SHCTX "${CLASSES}\CLSID\${THUMBNAIL_CLSID}\InprocServer32" "" "$INSTDIR\kpal-thumbnail.dll"
  WriteRegStr SHCTX "${CLASSES}\CLSID\${THUMBNAIL_CLSID}\InprocServer32" "ThreadingModel" "Apartment"
  WriteRegStr SHCTX "${CLASSES}\.kpal\ShellEx\${THUMBNAIL_HANDLER}" "" "${THUMBNAIL_CLSID}"

  ; "Convert to KPAL" for every picture the converter reads.
  !insertmacro ForEachPicture AddConvertVerb

  ; The programs by name in the Run box and for `start`.
  !insertmacro AddAppPath "converter.exe"
  !insertmacro AddAppPath "viewer.exe"
  !insertmacro AddAppPath "kpal-export.exe"

  ; Apps & features.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "KPAL developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\viewer.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer shows the new icon and menu entries at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; The install folder at the end of PATH, unless PATH names it already. The
; uninstall entry keeps what was added (PathEntry) and whether the Path value
; was made for it (PathCreated), for the uninstaller to take back just that.
Section "Add the KPAL folder to PATH (the programs by name in a new console)" SecPath
  StrCpy $R8 0
  ClearErrors
  ReadRegStr $R0 SHCTX $EnvironmentKey "Path"
  ${If} ${Errors}
    Call PathValueExists
    ${If} $R9 == 1
      DetailPrint "PATH is too long for the installer to change: add $INSTDIR to it by hand."
      Return
    ${EndIf}
    StrCpy $R8 1
  ${EndIf}
  StrCpy $R1 $INSTDIR
  Call WithoutEntry
  ${If} $R3 == 1
    DetailPrint "PATH names $INSTDIR already."
    Return
  ${EndIf}
  StrLen $R4 $R0
  StrLen $R5 $INSTDIR
  IntOp $R4 $R4 + $R5
  IntOp $R4 $R4 + 1 ; the separator
  ${If} $R4 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long for the installer to change: add $INSTDIR to it by hand."
    Return
  ${EndIf}
  ${If} $R8 == 1
  ${OrIf} $R0 == ""
    StrCpy $R2 $INSTDIR
  ${Else}
    StrCpy $R2 "$R0;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr SHCTX $EnvironmentKey "Path" $R2
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "PathEntry" $INSTDIR
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "PathCreated" $R8
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

Function .onInit
  StrCpy $AllUsers 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Installing for all users needs administrator rights: run the installer as administrator." /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\KPAL"
    StrCpy $EnvironmentKey "${SYSTEM_ENVIRONMENT}"
  ${Else}
    SetShellVarContext current
    StrCpy $EnvironmentKey "${USER_ENVIRONMENT}"
  ${EndIf}
  ; /PATH=0: PATH stays as it is.
  ClearErrors
  ${GetOptions} $0 "/PATH=" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == "0"
    !insertmacro UnselectSection ${SecPath}
  ${EndIf}
FunctionEnd

Function un.onInit
  ; Installed for this user when this user's entry names this folder.
  SetShellVarContext current
  StrCpy $EnvironmentKey "${USER_ENVIRONMENT}"
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != $INSTDIR
    SetShellVarContext all
    StrCpy $EnvironmentKey "${SYSTEM_ENVIRONMENT}"
  ${EndIf}
FunctionEnd

; The PATH entry the installer added, if it added one, out of PATH again; the
; Path value goes when the installer made it and nothing else is in it.
Function un.RemovePathEntry
  ReadRegStr $R1 SHCTX "${UNINSTALL_KEY}" "PathEntry"
  ${If} $R1 == ""
    Return
  ${EndIf}
  ClearErrors
  ReadRegStr $R0 SHCTX $EnvironmentKey "Path"
  ${If} ${Errors}
    DetailPrint "PATH could not be read: take $R1 out of it by hand if it is still there."
    Return
  ${EndIf}
  Call un.WithoutEntry
  ${If} $R3 != 1
    Return
  ${EndIf}
  ReadRegDWORD $R4 SHCTX "${UNINSTALL_KEY}" "PathCreated"
  ${If} $R2 == ""
  ${AndIf} $R4 == 1
    DeleteRegValue SHCTX $EnvironmentKey "Path"
  ${Else}
    WriteRegExpandStr SHCTX $EnvironmentKey "Path" $R2
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\converter.exe"
  Delete "$INSTDIR\viewer.exe"
  Delete "$INSTDIR\kpal-export.exe"
  ; Explorer's thumbnail process may still hold the DLL.
  Delete /REBOOTOK "$INSTDIR\kpal-thumbnail.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\LICENSE-libkpal.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; .kpal is given up only while it still names the KPAL class.
  ReadRegStr $0 SHCTX "${CLASSES}\.kpal" ""
  ${If} $0 == "${FILE_CLASS}"
    DeleteRegValue SHCTX "${CLASSES}\.kpal" ""
    DeleteRegValue SHCTX "${CLASSES}\.kpal" "Content Type"
  ${EndIf}
  ; The thumbnail handler is given up only while it is still this one.
  ReadRegStr $0 SHCTX "${CLASSES}\.kpal\ShellEx\${THUMBNAIL_HANDLER}" ""
  ${If} $0 == "${THUMBNAIL_CLSID}"
    DeleteRegKey SHCTX "${CLASSES}\.kpal\ShellEx\${THUMBNAIL_HANDLER}"
  ${EndIf}
  DeleteRegKey /ifempty SHCTX "${CLASSES}\.kpal\ShellEx"
  DeleteRegKey SHCTX "${CLASSES}\CLSID\${THUMBNAIL_CLSID}"
  DeleteRegValue SHCTX "${CLASSES}\.kpal\OpenWithProgids" "${FILE_CLASS}"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\.kpal\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\.kpal"
  DeleteRegKey SHCTX "${CLASSES}\${FILE_CLASS}"
  DeleteRegKey SHCTX "${CLASSES}\Applications\viewer.exe"
  !insertmacro ForEachPicture RemoveConvertVerb
  !insertmacro RemoveAppPath "converter.exe"
  !insertmacro RemoveAppPath "viewer.exe"
  !insertmacro RemoveAppPath "kpal-export.exe"
  Call un.RemovePathEntry
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
