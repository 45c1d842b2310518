// Settings and counters of the kernel's allocation account, for the host
// (memory cap) and for tests (leak checks).
#ifndef QKERNEL_KERNEL_CONTROL_H
#define QKERNEL_KERNEL_CONTROL_H

#include "Kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Caps the bytes of live blocks (both allocators, each block charged its size
// plus a small fixed overhead); an allocation that
// would pass it returns null. 0 removes the cap.
KERNEL_API void KernelSetByteCap(uint64_t capBytes);
KERNEL_API uint64_t KernelGetByteCap(void);
// Allocations the cap has refused since the process started, so that a
// caller can tell a failure the cap caused from one the heap did.
KERNEL_API uint64_t KernelCapRefusals(void);

KERNEL_API uint64_t KernelLiveBlocks(void);
KERNEL_API uint64_t KernelLiveBytes(void);
// The largest number of live bytes seen since the last reset of the peak.
KERNEL_API uint64_t KernelPeakBytes(void);
KERNEL_API void KernelResetPeak(void);
KERNEL_API uint32_t KernelOpenFiles(void);
// The errno of the calling thread's last failed file open, read or write
// since its last open (0: none), for saying why a file operation failed.
KERNEL_API int KernelFileLastError(void);

#ifdef __cplusplus
}
#endif

#endif
