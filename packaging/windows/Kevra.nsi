; The Kevra installer: a 64-bit NSIS installer that puts Kevra.aex into a
; Kevra folder inside the common plug-in folder of every installed After
; Effects and Premiere Pro version (or into a folder the user chooses), and a
; 64-bit uninstaller that takes away exactly what it put there.
;
; makensis -DVERSION=2.2.0 -DVERSION_PACKED=1115648 -DMODULE=Kevra.aex -DMODULE_KB=142
;          -DPLUGINS=DIR -DOUTFILE=Kevra-2.2.0-win64-setup.exe Kevra.nsi
; (the build runs it through MakeInstaller.cmake)
;
; Command line: /S silent; /D=FOLDER (last, unquoted) installs only into
; FOLDER; /LOG=FILE writes what was installed, replaced or left alone to FILE.
; Exit status: 0 installed, 1 cancelled, 2 failed (a file could not be written
; or the user is no administrator).

Unicode true
Target amd64-unicode
!addplugindir /amd64-unicode "${PLUGINS}"

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh

Name "Kevra ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
; Installed files get the time of installing, so that the installer itself is
; the same bytes whenever it is built from the same module.
SetDateSave off
SetCompressor /SOLID lzma
BrandingText "Kevra ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "QV Kevra"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Kevra ${VERSION} installer"
VIAddVersionKey CompanyName "Tobrin Effects"
VIAddVersionKey LegalCopyright "Copyright 2026 Tobrin Effects"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kevra"
; What this installer put where: value names are the paths of the files and
; folders it created, so that the uninstaller removes those and nothing else.
!define RECORD_KEY "Software\Tobrin Effects\Kevra"
!define HOSTS_AE "SOFTWARE\Adobe\After Effects"
!define HOSTS_PPRO "SOFTWARE\Adobe\Premiere Pro"
!define DEFAULT_PLUGINS "$PROGRAMFILES64\Adobe\Common\Plug-ins\7.0\MediaCore"
!define SUPPORT_DIR "$PROGRAMFILES64\Kevra"
!define UNINSTALLER "Uninstall Kevra.exe"

Var Targets      ; the detected container folders, each followed by a newline
Var DefaultDir   ; the first of them, shown on the folder page
Var ChosenOnly   ; 1 when the user named a folder (page or /D=)
Var LogFile      ; /LOG= path, or empty
Var Failed       ; 1 when a file could not be written
Var TargetCount  ; how many folders $Targets holds
Var Installed    ; how many copies this run wrote

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Kevra is installed into a Kevra folder inside the common plug-in folder that every installed After Effects and Premiere Pro version reads:$\r$\n$Targets$\r$\nKeep this folder to install into all of them, or choose another folder to install there only."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Text of a packed version: major.minor.fix (uses $6 to $8).
!macro VersionText packed out
  IntOp $8 ${packed} >>> 19
  IntOp $7 ${packed} >>> 15
  IntOp $7 $7 & 15
  IntOp $6 ${packed} >>> 11
  IntOp $6 $6 & 15
  StrCpy ${out} "$8.$7.$6"
!macroend

; Says a line in the details and in the /LOG= file.
!macro Report text
  DetailPrint "${text}"
  ${If} $LogFile != ""
    FileOpen $9 $LogFile a
    FileSeek $9 0 END
    FileWriteUTF16LE $9 "${text}$\r$\n"
    FileClose $9
  ${EndIf}
!macroend

; Removes the folders recorded as created, innermost first: a folder that
; still holds anything stays. (Uses $R0, $R4 to $R6.)
!macro RemoveRecordedFolders
  ${For} $R4 1 32
    StrCpy $R5 0
    StrCpy $R6 0
    ${Do}
      EnumRegValue $R0 HKLM "${RECORD_KEY}\Folders" $R5
      ${If} $R0 == ""
        ${Break}
      ${EndIf}
      ClearErrors
      RMDir "$R0"
      ${IfNot} ${FileExists} "$R0\*.*"
        DeleteRegValue HKLM "${RECORD_KEY}\Folders" "$R0"
        StrCpy $R6 1
      ${Else}
        IntOp $R5 $R5 + 1
      ${EndIf}
    ${Loop}
    ${If} $R6 == 0
      ${Break}
    ${EndIf}
  ${Next}
!macroend

; Adds $R0 (a plug-in folder from the registry) to $Targets, as its Kevra
; folder, unless it is already there (paths compare without regard to case).
Function AddTarget
  ExpandEnvStrings $R0 $R0
  ${Do}
    StrCpy $R1 $R0 1 -1
    ${If} $R1 != "\"
      ${Break}
    ${EndIf}
    StrCpy $R0 $R0 -1
  ${Loop}
  ${If} $R0 == ""
    Return
  ${EndIf}
  StrCpy $R0 "$R0\Kevra"
  StrCpy $R2 $Targets
  ${Do}
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    ${WordFind} "$R2" "$\n" "+1" $R3
    ${If} $R3 == $R0
      Return
    ${EndIf}
    StrLen $R4 $R3
    IntOp $R4 $R4 + 1
    StrCpy $R2 $R2 "" $R4
  ${Loop}
  ${If} $DefaultDir == ""
    StrCpy $DefaultDir $R0
  ${EndIf}
  StrCpy $Targets "$Targets$R0$\n"
  IntOp $TargetCount $TargetCount + 1
FunctionEnd

; The space the folder page shows: one Kevra.aex per folder it goes into.
Function ShowSize
  ${If} $ChosenOnly == 1
    SectionSetSize 0 ${MODULE_KB}
  ${Else}
    IntOp $0 ${MODULE_KB} * $TargetCount
    SectionSetSize 0 $0
  ${EndIf}
FunctionEnd

; Every version key under HKLM\$R5 that names a CommonPluginInstallPath.
Function AddHostTargets
  StrCpy $R6 0
  ${Do}
    EnumRegKey $R7 HKLM "$R5" $R6
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $R0 HKLM "$R5\$R7" "CommonPluginInstallPath"
    ${If} $R0 != ""
      Call AddTarget
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $Failed 0
  StrCpy $TargetCount 0
  StrCpy $Installed 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "Installing Kevra needs administrator rights: run the installer as an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOG=" $LogFile
  ${If} ${Errors}
    StrCpy $LogFile ""
  ${EndIf}

  StrCpy $R5 "${HOSTS_AE}"
  Call AddHostTargets
  StrCpy $R5 "${HOSTS_PPRO}"
  Call AddHostTargets
  ${If} $Targets == ""
    StrCpy $R0 "${DEFAULT_PLUGINS}"
    Call AddTarget
  ${EndIf}

  ; /D= sets the folder before this runs: then only that folder is used.
  ${If} $INSTDIR != ""
    StrCpy $ChosenOnly 1
  ${Else}
    StrCpy $ChosenOnly 0
    StrCpy $INSTDIR $DefaultDir
  ${EndIf}
  Call ShowSize
FunctionEnd

Function .onVerifyInstDir
  ${If} ${Silent}
    Return
  ${EndIf}
  ${If} $INSTDIR != $DefaultDir
    StrCpy $ChosenOnly 1
  ${Else}
    StrCpy $ChosenOnly 0
  ${EndIf}
  Call ShowSize
FunctionEnd

; Records $R0 as a folder this installer created, unless it existed.
Function RecordNewFolders
  Push $R0
  ${Do}
    ${If} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    WriteRegStr HKLM "${RECORD_KEY}\Folders" "$R0" ""
    ${GetParent} $R0 $R1
    ${If} $R1 == $R0
    ${OrIf} $R1 == ""
      ${Break}
    ${EndIf}
    StrCpy $R0 $R1
  ${Loop}
  Pop $R0
FunctionEnd

; Installs Kevra.aex into the folder $R0, unless a newer one is there.
Function InstallInto
  StrCpy $R3 ""
  ${If} ${FileExists} "$R0\Kevra.aex"
    KevraSetup::RegisteredVersion "$R0\Kevra.aex"
    Pop $R3
    ${If} $R3 == ""
      StrCpy $R3 "unknown"
    ${Else}
      IntCmpU $R3 ${VERSION_PACKED} same older newer
      newer:
        !insertmacro VersionText $R3 $R4
        !insertmacro Report "Left $R0\Kevra.aex as it is: it is Kevra $R4, newer than ${VERSION}."
        Return
      same:
      older:
      !insertmacro VersionText $R3 $R3
    ${EndIf}
  ${EndIf}

  Call RecordNewFolders
  ClearErrors
  CreateDirectory "$R0"
  SetOutPath "$R0"
  SetOverwrite try
  File "/oname=Kevra.aex" "${MODULE}"
  ${If} ${Errors}
    !insertmacro Report "Could not write $R0\Kevra.aex: close every host that has it loaded and run the installer again."
    StrCpy $Failed 1
    Return
  ${EndIf}
  WriteRegStr HKLM "${RECORD_KEY}\Files" "$R0\Kevra.aex" ""
  IntOp $Installed $Installed + 1
  ${If} $R3 == ""
    !insertmacro Report "Installed Kevra ${VERSION} into $R0."
  ${ElseIf} $R3 == "unknown"
    !insertmacro Report "Replaced $R0\Kevra.aex, whose version could not be read, with Kevra ${VERSION}."
  ${Else}
    !insertmacro Report "Replaced Kevra $R3 in $R0 with Kevra ${VERSION}."
  ${EndIf}
FunctionEnd

Section "Kevra"
  SetShellVarContext all
  SetRegView 64
  ${If} $ChosenOnly == 1
    StrCpy $R0 $INSTDIR
    Call InstallInto
  ${Else}
    StrCpy $R2 $Targets
    ${Do}
      ${If} $R2 == ""
        ${Break}
      ${EndIf}
      ${WordFind} "$R2" "$\n" "+1" $R0
      StrLen $R4 $R0
      IntOp $R4 $R4 + 1
      StrCpy $R2 $R2 "" $R4
      Push $R2
      Call InstallInto
      Pop $R2
    ${Loop}
  ${EndIf}

  ${If} $Failed == 1
    SetErrorLevel 2
  ${EndIf}
  ; With no Kevra.aex of this installer's anywhere (all newer, or none
  ; written), no uninstaller: the folders just made go again.
  EnumRegValue $0 HKLM "${RECORD_KEY}\Files" 0
  ${If} $0 == ""
    SetOutPath "$TEMP"  ; a folder that is the current one cannot be removed
    !insertmacro RemoveRecordedFolders
    DeleteRegKey HKLM "${RECORD_KEY}"
    DeleteRegKey /ifempty HKLM "Software\Tobrin Effects"
    !insertmacro Report "Nothing was installed."
    Return
  ${EndIf}

  ; The uninstaller and its entry, outside the plug-in folders (hosts scan
  ; those for plug-ins).
  StrCpy $R0 "${SUPPORT_DIR}"
  Call RecordNewFolders
  CreateDirectory "${SUPPORT_DIR}"
  SetOverwrite on
  WriteUninstaller "${SUPPORT_DIR}\${UNINSTALLER}"
  WriteRegStr HKLM "${RECORD_KEY}\Files" "${SUPPORT_DIR}\${UNINSTALLER}" ""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QV Kevra ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tobrin Effects"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "${SUPPORT_DIR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${SUPPORT_DIR}\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${SUPPORT_DIR}\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  IntOp $0 ${MODULE_KB} * $Installed
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "Removing Kevra needs administrator rights: run the uninstaller as an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Each recorded file goes, unless it has since been replaced by a newer
  ; Kevra or by a file that is no Kevra module.
  ${Do}
    EnumRegValue $R0 HKLM "${RECORD_KEY}\Files" 0
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    DeleteRegValue HKLM "${RECORD_KEY}\Files" "$R0"
    ${If} ${FileExists} "$R0"
      StrCpy $R1 "$R0" "" -10
      ${If} $R1 == "\Kevra.aex"
        KevraSetup::RegisteredVersion "$R0"
        Pop $R3
        ${If} $R3 == ""
          DetailPrint "Left $R0: it is no longer a Kevra module."
          ${Continue}
        ${EndIf}
        IntCmpU $R3 ${VERSION_PACKED} remove remove 0
        DetailPrint "Left $R0: it is a newer Kevra than ${VERSION}."
        ${Continue}
      ${EndIf}
      remove:
      ; The uninstaller's own file may still be held for a moment by the
      ; process that started this copy of it: a silent uninstall would
      ; otherwise leave it behind on a busy machine.
      ${For} $R7 1 100
        Delete "$R0"
        ${IfNot} ${FileExists} "$R0"
          ${Break}
        ${EndIf}
        Sleep 100
      ${Next}
      ${If} ${FileExists} "$R0"
        DetailPrint "Could not remove $R0."
      ${Else}
        DetailPrint "Removed $R0"
      ${EndIf}
    ${EndIf}
  ${Loop}

  !insertmacro RemoveRecordedFolders
  DeleteRegKey HKLM "${RECORD_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Tobrin Effects"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
