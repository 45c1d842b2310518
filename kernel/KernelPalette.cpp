// The one bitmap service: storing a palette in the toolkit's bitmap record.
#include "Kernel.h"
#include "jbg2/ToolkitRecords.h"

#include <cstring>

extern "C" int32_t KernelSetPalette(void* bitmap, const void* colours, int32_t entryCount) {
    auto* target = static_cast<ToolkitBitmap*>(bitmap);
    if (target == nullptr || colours == nullptr || entryCount < 0 || entryCount > 256) return -1;
    std::memcpy(target->palette, colours, (size_t)entryCount * 4);
    target->paletteEntries = (uint32_t)entryCount;
    return 0;
}
