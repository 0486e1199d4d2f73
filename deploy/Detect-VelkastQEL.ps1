# The detection rule of Velkast QEL for fleet tools that run PowerShell detection scripts, the twin of
# detect-velkast-qel.cmd: installed when the Apps-and-Features entry VelkastQEL names release 23.0.0 or a
# later one in DisplayVersion, and the service VelkastQEL is registered with this product's command line,
# the agent in Program Files with --service.
# Installed: one line on standard output, exit code 0. Not installed: no output, exit code 0. That is how
# Intune and Configuration Manager read a detection script; an error ends it with a non-zero code.
# Reads the 64-bit registry view, so it answers the same from a 32-bit PowerShell.
$ErrorActionPreference = 'Stop'
$release = [version]'23.0.0'
$serviceName = 'VelkastQEL'

$machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')

$entry = $machine.OpenSubKey('SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VelkastQEL')
if ($null -eq $entry) { exit 0 }
$version = $entry.GetValue('DisplayVersion')
if ($version -isnot [string] -or $entry.GetValueKind('DisplayVersion') -ne 'String') { exit 0 }
# Three decimal numbers without leading zeros, as Setup writes and compares them.
if ($version -cnotmatch '^(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})$') { exit 0 }
if ([version]$version -lt $release) { exit 0 }

if ($null -eq (Get-Service -Name $serviceName -ErrorAction SilentlyContinue)) { exit 0 }
$service = $machine.OpenSubKey("SYSTEM\CurrentControlSet\Services\$serviceName")
if ($null -eq $service) { exit 0 }
$image = $service.GetValue('ImagePath', $null, 'DoNotExpandEnvironmentNames')
$programs = $machine.OpenSubKey('SOFTWARE\Microsoft\Windows\CurrentVersion').GetValue('ProgramFilesDir')
if ($image -isnot [string] -or $programs -isnot [string]) { exit 0 }
$expected = '"' + $programs.TrimEnd('\') + '\Velkast\QEL\Velkast-QEL-Agent.exe" --service'
# Compared without regard to letter case, as Setup compares it.
if (-not [string]::Equals($image, $expected, [System.StringComparison]::OrdinalIgnoreCase)) { exit 0 }

Write-Output "detected: Velkast QEL $version, service $serviceName"
exit 0
