// The load's work budget: the page's pixels times kWorkPerPagePixel plus
// kWorkAllowance, computed without overflow.
#include "decode/WorkBudget.h"
#include "base/StopRequest.h"

FilterResult ChargeLoadWork(LoadWork* work, const PageImage* page, uint64_t units) {
    // Every handler charges before each symbol, instance or region, so a stop
    // request ends a load here as well as in the generic row loops.
    if (StopRequested()) return FR_INTERRUPTED;
    uint64_t area = page->rows != nullptr ? (uint64_t)page->width * page->height : 0;
    uint64_t limit = 0, total = 0;
    if (__builtin_mul_overflow(area, kWorkPerPagePixel, &limit) ||
        __builtin_add_overflow(limit, kWorkAllowance, &limit))
        limit = UINT64_MAX;
    if (__builtin_add_overflow(work->done, units, &total) || total > limit)
        return FR_INVALID_FORMAT;
    work->done = total;
    return FR_SUCCESS;
}
