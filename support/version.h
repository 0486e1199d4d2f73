#pragma once
// Program-wide texts.
namespace velkast {
inline constexpr const char* kProductVersion = "23.0.0";
inline constexpr const char* kProductTitle = "Velkast QEL Setup";
inline constexpr const char* kServiceName = "VelkastQEL";
inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelkastQEL";
inline constexpr const char* kUpgradeJobVariable = "VELKAST_HOST_UPGRADE_JOB";
}  // namespace velkast
