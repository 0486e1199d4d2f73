#pragma once
// UTC times as the log and the report write them; never the machine's time zone.
#include <chrono>
#include <string>

namespace velkast {

// "2024/05/06 07:08:09"
std::string logTimestamp(std::chrono::system_clock::time_point t);
// "2024-05-06T07:08:09Z"
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace velkast
