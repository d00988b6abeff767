; The LanChat installer for Windows x64: the folder tools/windows stages (the
; programs, Qt's and MinGW's DLLs, the plugins, the translations), installed
; for all users under Program Files, with a Start-menu entry and an
; uninstaller listed under the system's installed programs.
;
;   makensis -DVERSION=1.0 -DSTAGE=<staged folder> -DOUTFILE=<setup.exe> \
;            -DREMOVE=<remove.nsh> installer.nsi
;
; REMOVE lists what the uninstaller deletes: the staged files one by one, then
; their folders, deepest first. Only what was installed goes, even where the
; user chose a folder that holds other things.

; A 64-bit installer: it runs where the programs do, and needs no 32-bit layer.
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!ifndef VERSION
  !error "VERSION is not given"
!endif
!ifndef STAGE
  !error "STAGE is not given"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not given"
!endif
!ifndef REMOVE
  !error "REMOVE is not given"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LanChat"

Name "LanChat 區域網路聊天室 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\LanChat"
InstallDirRegKey HKLM "Software\LanChat" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${STAGE}\lanchat.ico"
!define MUI_UNICON "${STAGE}\lanchat.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\lanchat.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "TradChinese"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "LanChat 需要 64 位元的 Windows。"
    Abort
  ${EndIf}
  SetRegView 64
  ; The Start-menu entry is every user's, as the programs are.
  SetShellVarContext all
FunctionEnd

Section "LanChat"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\LanChat 區域網路聊天室.lnk" "$INSTDIR\lanchat.exe" "" "$INSTDIR\lanchat.ico"
  WriteRegStr HKLM "Software\LanChat" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "LanChat 區域網路聊天室"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lanchat.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "LanChat"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; What each user's LanChat remembers (%APPDATA%\LanChat) stays: it is theirs.
Section "Uninstall"
  Delete "$SMPROGRAMS\LanChat 區域網路聊天室.lnk"
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\LanChat"
SectionEnd
