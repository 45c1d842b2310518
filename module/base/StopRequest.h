// A request to stop every load and save under way, set from a signal handler
// or another thread (fltRequestStop). The coding loops look at it once per
// row or per symbol and give up with FR_INTERRUPTED; the flag stays set
// until it is cleared, so every operation started meanwhile stops as well.
#ifndef JBG2_STOP_REQUEST_H
#define JBG2_STOP_REQUEST_H

#include "base/Types.h"

#include <atomic>

extern std::atomic<uint32_t> gStopRequest;
static_assert(std::atomic<uint32_t>::is_always_lock_free, "set from a signal handler");

// One relaxed load: cheap enough for every row of a page.
inline bool StopRequested() {
    return gStopRequest.load(std::memory_order_relaxed) != 0;
}

// FR_INTERRUPTED once a stop was requested, else result unchanged: for the
// checks between the stages of an operation.
inline FilterResult UnlessStopped(FilterResult result) {
    return result == FR_SUCCESS && StopRequested() ? FR_INTERRUPTED : result;
}

// Sets (stop != 0) or clears the request.
void SetStopRequest(int32_t stop);

#endif
