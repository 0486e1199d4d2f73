@echo off
rem The detection rule of Velkast QEL for fleet tools: installed when the Apps-and-Features entry
rem VelkastQEL names release 23.0.0 or a later one in DisplayVersion, and the service VelkastQEL is
rem registered with this product's command line, the agent in Program Files with --service.
rem Prints one line. Exit code 0: installed; 1: not installed (the line says why).
rem Reads the 64-bit registry view, so it answers the same from a 32-bit command prompt.
rem Written for Windows' cmd and for Wine's: no delayed expansion, no "||" after a call, no "sc qc".
setlocal EnableExtensions DisableDelayedExpansion
set "release_major=23"
set "release_minor=0"
set "release_patch=0"
set "entry=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VelkastQEL"
set "service=VelkastQEL"

rem The release the Apps-and-Features entry names: three decimal numbers without leading zeros.
set "version="
for /f "tokens=1,2,*" %%a in ('reg query "%entry%" /v DisplayVersion /reg:64 2^>nul') do (
  if /i "%%a"=="DisplayVersion" if "%%b"=="REG_SZ" set "version=%%c"
)
if not defined version (
  echo not detected: no DisplayVersion in %entry%
  exit /b 1
)
rem Quotes would end the quoting of the lines below; a replaced one fails the digits test.
set "version=%version:"=?%"
set "rest=x%version%"
set "rest=%rest:0=%"
set "rest=%rest:1=%"
set "rest=%rest:2=%"
set "rest=%rest:3=%"
set "rest=%rest:4=%"
set "rest=%rest:5=%"
set "rest=%rest:6=%"
set "rest=%rest:7=%"
set "rest=%rest:8=%"
set "rest=%rest:9=%"
set "rest=%rest:.=%"
if not "%rest%"=="x" goto malformed
set "major="
set "minor="
set "patch="
for /f "tokens=1-3 delims=." %%a in ("%version%") do (
  set "major=%%a"
  set "minor=%%b"
  set "patch=%%c"
)
if not "%major%.%minor%.%patch%"=="%version%" goto malformed
call :decimal "%major%"
if errorlevel 1 goto malformed
call :decimal "%minor%"
if errorlevel 1 goto malformed
call :decimal "%patch%"
if errorlevel 1 goto malformed
if %major% GTR %release_major% goto release_ok
if %major% LSS %release_major% goto older
if %minor% GTR %release_minor% goto release_ok
if %minor% LSS %release_minor% goto older
if %patch% LSS %release_patch% goto older
:release_ok

rem The service, registered with the service manager.
sc query %service% >nul 2>&1
if errorlevel 1 (
  echo not detected: the service %service% is not registered
  exit /b 1
)

rem Its command line, as the service manager keeps it, against the one this product registers. Program
rem Files is the 64-bit folder Setup installs into, whatever this prompt's own view.
set "image="
for /f "tokens=1,2,*" %%a in ('reg query "HKLM\SYSTEM\CurrentControlSet\Services\%service%" /v ImagePath /reg:64 2^>nul') do (
  if /i "%%a"=="ImagePath" set "image=%%c"
)
set "programs="
for /f "tokens=1,2,*" %%a in ('reg query "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion" /v ProgramFilesDir /reg:64 2^>nul') do (
  if /i "%%a"=="ProgramFilesDir" set "programs=%%c"
)
if not defined image goto foreign
if not defined programs goto foreign
if "%programs:~-1%"=="\" set "programs=%programs:~0,-1%"
rem Compared without regard to letter case, as Setup compares it; quotes become ? (never in a path).
set "image=%image:"=?%"
set "expected=?%programs%\Velkast\QEL\Velkast-QEL-Agent.exe? --service"
if /i not "%image%"=="%expected%" goto foreign

echo detected: Velkast QEL %version%, service %service%
exit /b 0

:older
echo not detected: DisplayVersion %version% is older than %release_major%.%release_minor%.%release_patch%
exit /b 1

:malformed
echo not detected: DisplayVersion is not a release number
exit /b 1

:foreign
echo not detected: the service %service% does not run this product's agent
exit /b 1

rem Succeeds when %1 is a decimal number without leading zeros below 2^31 (set /a reads 010 as octal).
:decimal
set "number="
set /a "number=%~1" >nul 2>&1
if "%number%"=="%~1" exit /b 0
exit /b 1
