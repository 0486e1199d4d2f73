#pragma once
// A screenshot taken as a Windows program takes one: the screen read back through GDI, saved as PNG.
#include <windows.h>

#include <cstddef>
#include <string>

#include "support/error.h"

namespace velkast::winetest {

// Saves what the screen shows inside `area` (screen coordinates) to `path` as an 8-bit RGB PNG and gives
// the number of distinct colours in it: a blank picture has one, a drawn window many.
Result<std::size_t> saveScreenPicture(const RECT& area, const std::string& path);

}  // namespace velkast::winetest
