#pragma once
// The installation page's optional station details: each edit's control id, caption and place, and the
// field of the enrollment details it shows and fills.
#include <array>
#include <cstdint>
#include <string>

#include "core/enrollment_details.h"

namespace velkast {

struct detailField {
  std::uintptr_t id;
  const char* caption;
  int x, y, width;  // 1/96 inch; the edit sits below its caption
  std::string enrollmentDetails::*field;
};

inline constexpr std::array<detailField, 5> kDetailFields{{
    {2001, "Nickname (optional)", 30, 211, 320, &enrollmentDetails::Alias},
    {2002, "Station # (optional)", 370, 211, 170, &enrollmentDetails::StationNumber},
    {2003, "Business (optional)", 30, 269, 245, &enrollmentDetails::Customer},
    {2004, "Location (optional)", 295, 269, 245, &enrollmentDetails::Site},
    {2005, "Owner / contact (optional)", 30, 327, 510, &enrollmentDetails::OwnerName},
}};
inline constexpr std::uintptr_t kFirstDetailId = kDetailFields.front().id;
inline constexpr std::uintptr_t kLastDetailId = kDetailFields.back().id;

// What an edit starts with: its field, except that a saved display location is shown instead of the site.
inline std::string shownDetail(const enrollmentDetails& details, const detailField& f) {
  if (f.field == &enrollmentDetails::Site && details.DisplayLocation) return *details.DisplayLocation;
  return details.*f.field;
}

}  // namespace velkast
