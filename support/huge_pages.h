#pragma once
// A hint for a large buffer that is about to be written from start to end: back it with huge pages where
// the system offers them on request, so that first touches cost one fault per 2 MiB instead of one per
// 4 KiB. Changes nothing a reader can see, and does nothing where there is no such request.
#include <cstddef>

namespace velkast {

void adviseHugePages(void* data, std::size_t size);

}  // namespace velkast
