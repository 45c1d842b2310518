#include "base/StopRequest.h"

std::atomic<uint32_t> gStopRequest{0};

void SetStopRequest(int32_t stop) {
    gStopRequest.store(stop != 0 ? 1u : 0u, std::memory_order_relaxed);
}
