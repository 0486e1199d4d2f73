#pragma once
// Program-wide texts.
namespace velkast {
inline constexpr const char* kProductVersion = "23.0.0";
inline constexpr const char* kProductTitle = "Velkast QEL Setup";
inline constexpr const char* kServiceName = "VelkastQEL";
inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelkastQEL";
inline constexpr const char* kUpgradeJobVariable = "VELKAST_HOST_UPGRADE_JOB";
// The names that carry the release: Setup's installed file, its log, the Desktop report, the state
// backups it takes and the release an approved update must name.
inline constexpr const char* kSetupFileName = "Velkast-QEL-Setup-v23.exe";
inline constexpr const char* kLogFileName = "Setup-v23.log";
inline constexpr const char* kNoticesFileName = "THIRD-PARTY-NOTICES.txt";
inline constexpr const char* kReportFileName = "Velkast-QEL-Installation-Error-v23.txt";
inline constexpr const char* kStateBackupPrefix = "pre-v23-";
inline constexpr const char* kUpgradeReleaseID = "velkast-host-23.0.0";
}  // namespace velkast
