// kernel/: our stand-in for the toolkit's kernel library: memory, files and
// the palette service. It includes only include/jbg2/ (the records the
// palette service takes), never the module.
//
// The kernel services the filter module and the host take memory, files and
// the palette service from. Both link the same shared library, so they share
// one handle table and one allocation account.
#ifndef QKERNEL_KERNEL_H
#define QKERNEL_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Memory. Blocks come back cleared; count * size is overflow-checked and an
// overflow, a passed cap or an exhausted heap returns null. A zero-byte
// request returns a valid block. Releasing null does nothing.
KERNEL_API void* KernelAlloc(size_t count, size_t size, int line, const wchar_t* tag);
KERNEL_API void* KernelRealloc(void* block, size_t newSize, int line, const wchar_t* tag);
KERNEL_API void KernelFree(void* block, int line, const wchar_t* tag);
// A block as KernelAlloc gives it, released with KernelFree and grown with
// KernelRealloc, whose bytes are left as the heap hands them over: for a
// large buffer its caller writes whole before reading any of it, so that it
// is not cleared first for nothing.
KERNEL_API void* KernelAllocUncleared(size_t count, size_t size, int line, const wchar_t* tag);

// The second allocator, used only for tracer stacks. Same rules.
KERNEL_API void* KernelBlockAlloc(size_t count, size_t size, int line, const wchar_t* tag);
KERNEL_API void* KernelBlockRealloc(void* block, size_t newSize, int line, const wchar_t* tag);
KERNEL_API void KernelBlockFree(void* block, int line, const wchar_t* tag);

KERNEL_API void KernelCopy(void* destination, const void* source, size_t count);
KERNEL_API void KernelFill(void* destination, int value, size_t count);

// Open flags in the usual low-level numbering.
enum {
    KERNEL_OPEN_READ = 0x0000,
    KERNEL_OPEN_WRITE = 0x0001,
    KERNEL_OPEN_READWRITE = 0x0002,
    KERNEL_OPEN_APPEND = 0x0008,
    KERNEL_OPEN_CREATE = 0x0100,
    KERNEL_OPEN_TRUNCATE = 0x0200,
    KERNEL_OPEN_EXCLUSIVE = 0x0400,
};
// Permission mode bits.
enum { KERNEL_MODE_READ = 0x0100, KERNEL_MODE_WRITE = 0x0080 };
// Seek origins.
enum { KERNEL_SEEK_SET = 0, KERNEL_SEEK_CUR = 1, KERNEL_SEEK_END = 2 };

// Files. A handle is a small non-negative integer; -1 reports failure.
// Opening with CREATE and READWRITE (the flags a save uses) also truncates,
// so no bytes of an older, longer file survive.
KERNEL_API int32_t KernelFileOpen(const char* name, int32_t flags, int32_t mode);
KERNEL_API int32_t KernelFileClose(int32_t handle);
// Returns the bytes read (0 at the end of the file) or -1 on error.
KERNEL_API int32_t KernelFileRead(int32_t handle, void* buffer, uint32_t count);
// Returns the bytes written, or -1 on error.
KERNEL_API int32_t KernelFileWrite(int32_t handle, const void* buffer, uint32_t count);
// Returns the new position, or -1 (position unchanged).
KERNEL_API int32_t KernelFileSeek(int32_t handle, int32_t offset, int32_t origin);

// Stores entryCount 4-byte entries (R, G, B, reserved) in the toolkit bitmap.
KERNEL_API int32_t KernelSetPalette(void* bitmap, const void* colours, int32_t entryCount);

#ifdef __cplusplus
}
#endif

#endif
