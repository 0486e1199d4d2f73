; The peer that Setup's silent installation is timed against (bench/wine-peer-install.sh): the essential
; job written as a plain NSIS installer, as an IT department might. It copies the same carried agent and
; notices into Program Files, runs the agent's service set-up once with the same details on standard
; input, creates the service with Setup's settings through sc, starts it and polls its status every
; 150 ms until it runs (20 s at most). It checks, journals and protects nothing else.
;
;   makensis -DAGENT=Velkast-QEL-Agent.exe -DNOTICES=notices.txt -DOUTFILE=peer.exe velkast-peer.nsi
;
; A failed step ends the installer with exit code 1; sc sidtype and sc failureflag are run as on Windows,
; but Wine's sc knows neither (it answers 1), so their answers are not checked.
!ifndef AGENT | NOTICES | OUTFILE
  !error "define AGENT, NOTICES and OUTFILE"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
SilentInstall silent
Name "Velkast QEL"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velkast\QEL"

!include LogicLib.nsh

!define SERVICE VelkastQEL
!define AGENT_EXE "$INSTDIR\Velkast-QEL-Agent.exe"

; Runs a command hidden with its output captured: the exit code in $0, the output in $1.
!macro Run command
  nsExec::ExecToStack `${command}`
  Pop $0
  Pop $1
!macroend

; The same, and the installer fails unless it exits with 0.
!macro Must command
  !insertmacro Run `${command}`
  ${If} $0 != 0
    Goto failed
  ${EndIf}
!macroend

Section
  SetOutPath "$INSTDIR"
  File "/oname=Velkast-QEL-Agent.exe" "${AGENT}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"

  ; The details as Setup hands them over. nsExec gives a child no standard input: cmd redirects it.
  InitPluginsDir
  ReadEnvStr $2 USERDOMAIN
  ReadEnvStr $3 USERNAME
  FileOpen $4 "$PLUGINSDIR\details.json" w
  FileWrite $4 `{"windows_account":"$2\\$3","alias":"Front desk"}`
  FileClose $4
  !insertmacro Must `"$SYSDIR\cmd.exe" /c ""${AGENT_EXE}" --initialize-service --setup-details-stdin < "$PLUGINSDIR\details.json""`

  !insertmacro Must `"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"${AGENT_EXE}\" --service" start= auto error= normal depend= RpcSs obj= LocalSystem DisplayName= "Velkast QEL Support"`
  !insertmacro Must `"$SYSDIR\sc.exe" description ${SERVICE} "Velkast SLA-authorized Windows support. Starts before sign-in and reconnects automatically."`
  !insertmacro Must `"$SYSDIR\sc.exe" failure ${SERVICE} reset= 86400 actions= restart/5000/restart/15000/restart/60000`
  !insertmacro Run `"$SYSDIR\sc.exe" failureflag ${SERVICE} 1`
  !insertmacro Run `"$SYSDIR\sc.exe" sidtype ${SERVICE} unrestricted`

  !insertmacro Must `"$SYSDIR\sc.exe" start ${SERVICE}`
  StrCpy $5 0
  ${Do}
    !insertmacro Must `"$SYSDIR\sc.exe" query ${SERVICE}`
    ; sc prints "STATE : 4  RUNNING"
    StrCpy $6 0
    StrLen $7 $1
    ${Do}
      StrCpy $8 $1 7 $6
      ${If} $8 == "RUNNING"
        Goto running
      ${EndIf}
      IntOp $6 $6 + 1
    ${LoopUntil} $6 >= $7
    IntOp $5 $5 + 1
    ${If} $5 >= 134
      Goto failed
    ${EndIf}
    Sleep 150
  ${Loop}

running:
  Return
failed:
  SetErrorLevel 1
  Quit
SectionEnd
