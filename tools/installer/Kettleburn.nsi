; The Windows installer: puts Kettleburn.vst3 where every VST3 host looks and registers an
; uninstaller with Add/Remove Programs. Built by scripts/package.sh:
;   makensis -DVERSION=1.2.0 -DBUNDLE=<Kettleburn.vst3> -DLICENSE=<LICENSE> -DSITE=<url> \
;            -DOUTFILE=<setup.exe> tools/installer/Kettleburn.nsi
; /S installs silently; the uninstaller takes /S too.

; A 64-bit installer: it runs where the 64-bit plug-in does, without a 32-bit layer.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "Kettleburn"
!define DISPLAY_NAME "Brenmoor Kettleburn"
!define PUBLISHER "Brenmoor Studio"
; One key per product: a second install replaces the first instead of listing it twice.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrenmoorKettleburn"
!define UNINSTALLER_DIR "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
!define UNINSTALLER "${UNINSTALLER_DIR}\Uninstall ${PRODUCT}.exe"

Name "${DISPLAY_NAME} ${VERSION}"
OutFile "${OUTFILE}"
; Hosts scan the 64-bit Common Files VST3 folder; the bundle goes nowhere else.
InstallDir "$COMMONFILES64\VST3"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${DISPLAY_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${DISPLAY_NAME} ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}, GPL-3.0-or-later"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP|MB_OK "${DISPLAY_NAME} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Kettleburn VST3" SecVst3
    SectionIn RO
    SetOutPath "$INSTDIR"
    ; A previous version's files must not linger inside the new bundle.
    RMDir /r "$INSTDIR\${PRODUCT}.vst3"
    File /r "${BUNDLE}"

    CreateDirectory "${UNINSTALLER_DIR}"
    WriteUninstaller "${UNINSTALLER}"

    ${GetSize} "$INSTDIR\${PRODUCT}.vst3" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${SITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\${PRODUCT}.vst3"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    Delete "${UNINSTALLER}"
    RMDir "${UNINSTALLER_DIR}"
    ; The maker's folder goes only when no other product of ours is left in it.
    RMDir "$PROGRAMFILES64\${PUBLISHER}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
