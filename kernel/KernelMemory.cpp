// Memory services: cleared, overflow-checked blocks with one shared account of
// live blocks and bytes, a cap on live bytes and test-only fault injection.
//
// Blocks come from calloc, except large ones (page-sized images), which are
// mapped on their own, aligned to 2 MiB and offered transparent huge pages:
// their first touch then costs a few faults instead of one per 4 KiB page,
// and they need no clearing, as fresh mappings read zero. Sanitizer builds
// keep every block on the heap, where the sanitizer watches its edges.
#include "KernelTesting.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Every block carries a header so that its size is known when it is resized
// or released. 16 bytes keep the payload aligned for any scalar type.
struct BlockHeader {
    uint64_t size;
    uint32_t kind; // which allocator made it, and kMapped for a large block
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

constexpr uint32_t kMagic = 0x51424C4Bu; // "QBLK"
constexpr uint32_t kKindPlain = 1;
constexpr uint32_t kKindStack = 2;
constexpr uint32_t kMapped = 0x100;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
constexpr uint64_t kLargeBlock = 4u << 20;
// No system holds a block this large; refusing it first keeps the mapping
// lengths below from overflowing.
constexpr uint64_t kMaxBlock = (uint64_t)1 << 46;
constexpr uintptr_t kHugePage = 2u << 20;
constexpr uint64_t kSmallPage = 4096;

bool IsLarge(uint64_t payload) {
    return kMapLargeBlocks && payload >= kLargeBlock;
}

uint64_t MappedLength(uint64_t payload) {
    return (sizeof(BlockHeader) + payload + kSmallPage - 1) & ~(kSmallPage - 1);
}

// A zeroed mapping of length bytes that starts on a 2 MiB boundary; null
// when the system has no room.
void* MapAligned(uint64_t length) {
    size_t padded = (size_t)length + kHugePage;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = (uintptr_t)raw, aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + padded, used = aligned + (size_t)length;
    if (end > used) munmap((void*)used, end - used);
    // Only advice: without huge pages the block works the same.
    madvise((void*)aligned, (size_t)length, MADV_HUGEPAGE);
    return (void*)aligned;
}

// Header plus payload bytes, all zero, with the header's size and kind set;
// null when the system refuses.
BlockHeader* RawAllocate(uint64_t payload, uint32_t kind) {
    if (payload > kMaxBlock) return nullptr;
    BlockHeader* header;
    if (IsLarge(payload)) {
        header = static_cast<BlockHeader*>(MapAligned(MappedLength(payload)));
        kind |= kMapped;
    } else {
        header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + (size_t)payload));
    }
    if (header == nullptr) return nullptr;
    header->size = payload;
    header->kind = kind;
    header->magic = kMagic;
    return header;
}

void RawRelease(BlockHeader* header) {
    if (header->kind & kMapped) {
        munmap(header, (size_t)MappedLength(header->size));
    } else {
        std::free(header);
    }
}

// The block resized to newSize, its content kept and any grown part zero;
// null (the block unchanged) when the system refuses.
BlockHeader* RawResize(BlockHeader* header, uint64_t newSize) {
    if (newSize > kMaxBlock) return nullptr;
    uint64_t oldSize = header->size;
    BlockHeader* resized;
    if (!(header->kind & kMapped) && !IsLarge(newSize)) {
        resized =
            static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + (size_t)newSize));
        if (resized == nullptr) return nullptr;
    } else if ((header->kind & kMapped) && IsLarge(newSize)) {
        // The system grows or moves the mapping without copying.
        void* remapped = mremap(header, (size_t)MappedLength(oldSize),
                                (size_t)MappedLength(newSize), MREMAP_MAYMOVE);
        if (remapped == MAP_FAILED) return nullptr;
        resized = static_cast<BlockHeader*>(remapped);
    } else {
        resized = RawAllocate(newSize, header->kind & ~kMapped);
        if (resized == nullptr) return nullptr;
        std::memcpy(resized + 1, header + 1, (size_t)(oldSize < newSize ? oldSize : newSize));
        RawRelease(header);
    }
    // The grown part: what realloc hands over, and what a shrink left in the
    // last page of a mapping, may hold old bytes. (Pages a mapping gains are
    // zero already, but clearing them too keeps this simple.)
    if (newSize > oldSize) {
        std::memset(reinterpret_cast<unsigned char*>(resized + 1) + oldSize, 0,
                    (size_t)(newSize - oldSize));
    }
    resized->size = newSize;
    return resized;
}
// Charged to the account for every block besides its payload, so that the
// cap also bounds memory spent on millions of tiny blocks.
constexpr uint64_t kBlockOverhead = 32;

std::atomic<uint64_t> gLiveBlocks{0};
std::atomic<uint64_t> gLiveBytes{0};
std::atomic<uint64_t> gPeakBytes{0};
std::atomic<uint64_t> gByteCap{0};
std::atomic<uint64_t> gAllocationCalls{0};
std::atomic<uint64_t> gFailAt{0};

// Counts one allocation call and tells whether fault injection fails it.
bool InjectedFailure() {
    uint64_t call = gAllocationCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t failAt = gFailAt.load(std::memory_order_relaxed);
    return failAt != 0 && call == failAt;
}

// Reserves bytes on the account; false when the cap would be passed.
bool Reserve(uint64_t bytes) {
    uint64_t cap = gByteCap.load(std::memory_order_relaxed);
    uint64_t before = gLiveBytes.fetch_add(bytes, std::memory_order_relaxed);
    uint64_t after = before + bytes;
    if (after < before || (cap != 0 && after > cap)) {
        gLiveBytes.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    uint64_t peak = gPeakBytes.load(std::memory_order_relaxed);
    while (after > peak && !gPeakBytes.compare_exchange_weak(peak, after)) {}
    return true;
}

void Unreserve(uint64_t bytes) {
    gLiveBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

BlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

// Largest payload a block may have, so that header + payload fits a size_t.
constexpr uint64_t kMaxPayload = (uint64_t)SIZE_MAX - sizeof(BlockHeader) - 64;

void* Allocate(size_t count, size_t size, uint32_t kind) {
    if (InjectedFailure()) return nullptr;
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > kMaxPayload) return nullptr;
    if (!Reserve(bytes + kBlockOverhead)) return nullptr;
    BlockHeader* header = RawAllocate(bytes, kind);
    if (header == nullptr) {
        Unreserve(bytes + kBlockOverhead);
        return nullptr;
    }
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return header + 1;
}

// The header of a block the caller's allocator made; anything else is a
// caller bug.
BlockHeader* CheckedHeader(void* block, uint32_t kind) {
    BlockHeader* header = HeaderOf(block);
    if (header->magic != kMagic || (header->kind & ~kMapped) != kind) std::abort();
    return header;
}

void* Resize(void* block, size_t newSize, uint32_t kind) {
    if (block == nullptr) return Allocate(1, newSize, kind);
    if (InjectedFailure()) return nullptr;
    if (newSize > kMaxPayload) return nullptr;
    BlockHeader* header = CheckedHeader(block, kind);
    uint64_t oldSize = header->size;
    if (newSize > oldSize && !Reserve(newSize - oldSize)) return nullptr;
    BlockHeader* resized = RawResize(header, newSize);
    if (resized == nullptr) {
        if (newSize > oldSize) Unreserve(newSize - oldSize);
        return nullptr;
    }
    if (newSize < oldSize) Unreserve(oldSize - newSize);
    return resized + 1;
}

void Release(void* block, uint32_t kind) {
    if (block == nullptr) return;
    BlockHeader* header = CheckedHeader(block, kind);
    header->magic = 0;
    Unreserve(header->size + kBlockOverhead);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    RawRelease(header);
}

} // namespace

extern "C" {

void* KernelAlloc(size_t count, size_t size, int, const wchar_t*) {
    return Allocate(count, size, kKindPlain);
}
void* KernelRealloc(void* block, size_t newSize, int, const wchar_t*) {
    return Resize(block, newSize, kKindPlain);
}
void KernelFree(void* block, int, const wchar_t*) {
    Release(block, kKindPlain);
}

void* KernelBlockAlloc(size_t count, size_t size, int, const wchar_t*) {
    return Allocate(count, size, kKindStack);
}
void* KernelBlockRealloc(void* block, size_t newSize, int, const wchar_t*) {
    return Resize(block, newSize, kKindStack);
}
void KernelBlockFree(void* block, int, const wchar_t*) {
    Release(block, kKindStack);
}

void KernelCopy(void* destination, const void* source, size_t count) {
    if (count != 0) std::memmove(destination, source, count);
}
void KernelFill(void* destination, int value, size_t count) {
    if (count != 0) std::memset(destination, value, count);
}

void KernelSetByteCap(uint64_t capBytes) {
    gByteCap.store(capBytes);
}
uint64_t KernelGetByteCap(void) {
    return gByteCap.load();
}
uint64_t KernelLiveBlocks(void) {
    return gLiveBlocks.load();
}
uint64_t KernelLiveBytes(void) {
    return gLiveBytes.load();
}
uint64_t KernelPeakBytes(void) {
    return gPeakBytes.load();
}
void KernelResetPeak(void) {
    gPeakBytes.store(gLiveBytes.load());
}

uint64_t KernelTestAllocationCalls(void) {
    return gAllocationCalls.load();
}
void KernelTestFailAllocation(uint64_t n) {
    gFailAt.store(n == 0 ? 0 : gAllocationCalls.load() + n);
}

} // extern "C"

#include "KernelInternal.h"

extern "C" void KernelTestReset(void) {
    gFailAt.store(0);
    gAllocationCalls.store(0);
    gByteCap.store(0);
    KernelResetFileFaults();
}
