; SPDX-License-Identifier: GPL-3.0-or-later
;
; The KPAL installer for Windows: converter.exe, viewer.exe and
; kpal-export.exe, .kpal files opening in the viewer with the KPAL icon and
; shown as thumbnails in Explorer (kpal-thumbnail.dll), "Convert to KPAL" in
; the context menu of the pictures the converter reads, an entry in Apps &
; features and an uninstaller that takes all of it away again.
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

!define PRODUCT "KPAL"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KPAL"
!define CLASSES "Software\Classes"
!define FILE_CLASS "KPAL.Picture"
!define CONVERT_VERB "KPAL.Convert"
; The thumbnail provider's class (plugins/windows-thumbnail/thumbnail_clsid.hpp)
; and the shell's key for thumbnail handlers (IThumbnailProvider).
!define THUMBNAIL_CLSID "{C4A231C2-29ED-4229-9CC7-21BE14CEB739}"
!define THUMBNAIL_HANDLER "{e357fccd-a995-4576-b01f-234630154e96}"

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
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var AllUsers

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

!macro RemoveConvertVerb EXT
  DeleteRegKey SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell\${CONVERT_VERB}"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\SystemFileAssociations\${EXT}\shell"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\SystemFileAssociations\${EXT}"
!macroend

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
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "KPAL" SecMain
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

Function un.onInit
  ; Installed for this user when this user's entry names this folder.
  SetShellVarContext current
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != $INSTDIR
    SetShellVarContext all
  ${EndIf}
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
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
