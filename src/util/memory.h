#pragma once
// Advice to the kernel about how a large buffer is used.

#include <cstddef>

namespace vesk {

// Asks the kernel to back a large buffer with huge pages where it can, so that filling it takes a
// page fault per 2 MiB instead of per 4 KiB. Only advice: any failure is ignored.
void adviseHugePages(char* data, size_t n);

}  // namespace vesk
