; The Windows installer of ZelvoWiki 数据更新器 (makensis -INPUTCHARSET UTF8).
; Defines from tools/windows/build.sh: VERSION, STAGE (the files to install), OUTFILE.
; The programs go under Program Files with Start-menu and desktop entries; the
; marker file zelvowiki_installed.txt beside them makes both programs keep
; config.dat, zelvowiki.ini and runs\ in %APPDATA%\zelvowiki, which the
; uninstaller leaves alone. /S installs and uninstalls without questions.
; A 64-bit installer for the 64-bit programs (it also runs where no 32-bit layer exists).
Target amd64-unicode
!include "MUI2.nsh"

!define NAME "ZelvoWiki 数据更新器"
!define REGKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zelvowiki"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\zelvowiki"
InstallDirRegKey HKLM "${REGKEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${NAME}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${NAME} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "ZelvoWiki"

!define MUI_ICON "${STAGE}\zelvowiki.ico"
!define MUI_UNICON "${STAGE}\zelvowiki.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\zelvowiki_bot_gui.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\zelvowiki_bot_gui.exe"
  File "${STAGE}\zelvowiki_cli.exe"
  File "${STAGE}\zelvowiki.ico"
  File "${STAGE}\qt.conf"
  File "${STAGE}\README.txt"
  File "${STAGE}\zelvowiki_installed.txt"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\qtbase_zh_CN.qm"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\zelvowiki_bot_gui.exe" "" "$INSTDIR\zelvowiki.ico"
  CreateShortcut "$SMPROGRAMS\${NAME}\卸载 ${NAME}.lnk" "$INSTDIR\uninstall.exe" "" "$INSTDIR\zelvowiki.ico"
  CreateShortcut "$DESKTOP\${NAME}.lnk" "$INSTDIR\zelvowiki_bot_gui.exe" "" "$INSTDIR\zelvowiki.ico"
  WriteRegStr HKLM "${REGKEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${REGKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${REGKEY}" "Publisher" "ZelvoWiki"
  WriteRegStr HKLM "${REGKEY}" "DisplayIcon" "$INSTDIR\zelvowiki.ico"
  WriteRegStr HKLM "${REGKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${REGKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${REGKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${REGKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${REGKEY}" "NoRepair" 1
SectionEnd

; Only the files this installer put there go; the user's settings and run
; journals in %APPDATA%\zelvowiki stay, and so does anything else in the folder.
Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\zelvowiki_bot_gui.exe"
  Delete "$INSTDIR\zelvowiki_cli.exe"
  Delete "$INSTDIR\zelvowiki.ico"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\zelvowiki_installed.txt"
  Delete "$INSTDIR\translations\qtbase_zh_CN.qm"
  RMDir "$INSTDIR\translations"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME}\卸载 ${NAME}.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  Delete "$DESKTOP\${NAME}.lnk"
  DeleteRegKey HKLM "${REGKEY}"
SectionEnd
