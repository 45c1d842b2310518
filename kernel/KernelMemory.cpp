// Memory services: cleared, overflow-checked blocks with one shared account of
// live blocks and bytes, a cap on live bytes and test-only fault injection.
//
// Blocks come from calloc. A large block (a page-sized image) comes from
// malloc with its payload on a 2 MiB boundary, 2 MiB more being asked for;
// its whole 2 MiB pages are offered transparent huge pages before it is
// cleared, so that clearing touches it a huge page at a time: a few faults
// instead of one per 4 KiB page. Memory the C library reuses in a batch of
// pages is cleared without faults. Sanitizer builds leave their allocator's
// memory as it is.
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
    uint32_t kind; // which allocator made it, and kAligned for a large block
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

constexpr uint32_t kMagic = 0x51424C4Bu; // "QBLK"
constexpr uint32_t kKindPlain = 1;
constexpr uint32_t kKindStack = 2;
// The payload is aligned; the pointer calloc returned sits 16 bytes before
// the header.
constexpr uint32_t kAligned = 0x100;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAlignLargeBlocks = false;
#else
constexpr bool kAlignLargeBlocks = true;
#endif
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kLargeBlock = kHugePage;
// Room before an aligned payload: the pointer calloc returned, the header.
constexpr size_t kAlignedPrefix = 32;

// A block of payload bytes, zeroed when clear is set, with its header filled
// in; null when the C library refuses.
BlockHeader* NewBlock(size_t payload, uint32_t kind, bool clear = true) {
    if (!kAlignLargeBlocks || payload < kLargeBlock) {
        size_t bytes = sizeof(BlockHeader) + payload;
        auto* header =
            static_cast<BlockHeader*>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
        if (header == nullptr) return nullptr;
        *header = BlockHeader{payload, kind, kMagic};
        return header;
    }
    if (payload > SIZE_MAX - kAlignedPrefix - kHugePage) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(kAlignedPrefix + kHugePage + payload));
    if (raw == nullptr) return nullptr;
    uintptr_t start =
        ((uintptr_t)raw + kAlignedPrefix + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    auto* data = raw + (start - (uintptr_t)raw);
    std::memcpy(data - kAlignedPrefix, &raw, sizeof raw);
    auto* header = reinterpret_cast<BlockHeader*>(data) - 1;
    *header = BlockHeader{payload, kind | kAligned, kMagic};
    // Only advice: without huge pages the block works the same. Cleared
    // after the advice, so that this first touch already takes huge pages;
    // an uncleared block takes them at its owner's first write.
    madvise(data, payload & ~(kHugePage - 1), MADV_HUGEPAGE);
    if (clear) std::memset(data, 0, payload);
    return header;
}

void FreeBlock(BlockHeader* header) {
    if (header->kind & kAligned) {
        void* raw;
        std::memcpy(&raw, reinterpret_cast<unsigned char*>(header + 1) - kAlignedPrefix,
                    sizeof raw);
        std::free(raw);
    } else {
        std::free(header);
    }
}

// The block resized, its content kept and any grown part zero; null (the
// block unchanged) when the C library refuses. Large blocks move to a new
// aligned block.
BlockHeader* ResizeBlock(BlockHeader* header, size_t newSize) {
    size_t oldSize = (size_t)header->size;
    if (!(header->kind & kAligned) && (!kAlignLargeBlocks || newSize < kLargeBlock)) {
        auto* resized =
            static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + newSize));
        if (resized == nullptr) return nullptr;
        if (newSize > oldSize) {
            std::memset(reinterpret_cast<unsigned char*>(resized + 1) + oldSize, 0,
                        newSize - oldSize);
        }
        resized->size = newSize;
        return resized;
    }
    BlockHeader* moved = NewBlock(newSize, header->kind & ~kAligned);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved + 1, header + 1, oldSize < newSize ? oldSize : newSize);
    FreeBlock(header);
    return moved;
}

// Charged to the account for every block besides its payload, so that the
// cap also bounds memory spent on millions of tiny blocks.
constexpr uint64_t kBlockOverhead = 32;

std::atomic<uint64_t> gLiveBlocks{0};
std::atomic<uint64_t> gLiveBytes{0};
std::atomic<uint64_t> gPeakBytes{0};
std::atomic<uint64_t> gByteCap{0};
std::atomic<uint64_t> gCapRefusals{0};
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
        if (after >= before) gCapRefusals.fetch_add(1, std::memory_order_relaxed);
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

void* Allocate(size_t count, size_t size, uint32_t kind, bool clear = true) {
    if (InjectedFailure()) return nullptr;
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > kMaxPayload) return nullptr;
    if (!Reserve(bytes + kBlockOverhead)) return nullptr;
    BlockHeader* header = NewBlock(bytes, kind, clear);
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
    if (header->magic != kMagic || (header->kind & ~kAligned) != kind) std::abort();
    return header;
}

void* Resize(void* block, size_t newSize, uint32_t kind) {
    if (block == nullptr) return Allocate(1, newSize, kind);
    if (InjectedFailure()) return nullptr;
    if (newSize > kMaxPayload) return nullptr;
    BlockHeader* header = CheckedHeader(block, kind);
    uint64_t oldSize = header->size;
    if (newSize > oldSize && !Reserve(newSize - oldSize)) return nullptr;
    BlockHeader* resized = ResizeBlock(header, newSize);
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
    FreeBlock(header);
}

} // namespace

extern "C" {

void* KernelAlloc(size_t count, size_t size, int, const wchar_t*) {
    return Allocate(count, size, kKindPlain);
}
void* KernelAllocUncleared(size_t count, size_t size, int, const wchar_t*) {
    return Allocate(count, size, kKindPlain, false);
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
uint64_t KernelCapRefusals(void) {
    return gCapRefusals.load();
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
