// Fault injection for tests. Every setting is process-wide; tests that use
// them run one module call at a time.
#ifndef QKERNEL_KERNEL_TESTING_H
#define QKERNEL_KERNEL_TESTING_H

#include "KernelControl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocation calls (both allocators, new blocks and resizes) made since the
// last KernelTestReset.
KERNEL_API uint64_t KernelTestAllocationCalls(void);
// Makes the n-th allocation call from now (1-based) fail; 0 turns it off.
KERNEL_API void KernelTestFailAllocation(uint64_t n);
// From now on reads deliver at most n more bytes in total, then report the
// end of the file; a negative n turns the limit off. Writes likewise: once n
// bytes are written, writes deliver short counts.
KERNEL_API void KernelTestShortReadAfter(int64_t n);
KERNEL_API void KernelTestShortWriteAfter(int64_t n);
// Turns every injected fault and the cap off and zeroes the call counter.
KERNEL_API void KernelTestReset(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Restores the kernel's fault settings when a test scope ends.
struct KernelFaultGuard {
    KernelFaultGuard() { KernelTestReset(); }
    ~KernelFaultGuard() { KernelTestReset(); }
    KernelFaultGuard(const KernelFaultGuard&) = delete;
    KernelFaultGuard& operator=(const KernelFaultGuard&) = delete;
};
#endif

#endif
