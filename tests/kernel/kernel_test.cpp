// The kernel stand-in: cleared, overflow-checked blocks, the allocation
// account and its fault injection, buffered files with coherent seeks.
#include "TestSupport.h"

#include <sys/stat.h>

#include <cstring>
#include <thread>

namespace {

class KernelTest : public KernelCheckedTest {};

TEST_F(KernelTest, BlocksAreClearedAndCounted) {
    auto* block = static_cast<uint8_t*>(KernelAlloc(10, 100, __LINE__, L"test"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(block[i], 0);
    EXPECT_EQ(KernelLiveBlocks(), 1u);
    EXPECT_GE(KernelLiveBytes(), 1000u);
    memset(block, 7, 1000);
    block = static_cast<uint8_t*>(KernelRealloc(block, 3000, __LINE__, L"test"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[999], 7) << "content kept";
    EXPECT_EQ(block[2999], 0) << "grown part cleared";
    KernelFree(block, __LINE__, L"test");
    EXPECT_EQ(KernelLiveBlocks(), 0u);
}

// Page-sized blocks are offered huge pages; resizes across that size must
// keep the content and clear what grows.
TEST_F(KernelTest, LargeBlocksKeepContentAcrossResizes) {
    const size_t sizes[] = {5u << 20, 9u << 20, 1u << 20, (6u << 20) + 3, (4u << 20) + 5, 7u << 20};
    uint64_t before = KernelLiveBytes();
    size_t size = sizes[0];
    auto* block = static_cast<uint8_t*>(KernelAlloc(size, 1, __LINE__, L"test"));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], 0) << i;
    ASSERT_EQ(block[size - 1], 0);
    for (size_t i = 0; i < size; ++i) block[i] = (uint8_t)(i * 7 + 1);
    for (size_t next : sizes) {
        block = static_cast<uint8_t*>(KernelRealloc(block, next, __LINE__, L"test"));
        ASSERT_NE(block, nullptr) << next;
        size_t kept = next < size ? next : size;
        for (size_t i = 0; i < kept; i += 997) ASSERT_EQ(block[i], (uint8_t)(i * 7 + 1)) << i;
        ASSERT_EQ(block[kept - 1], (uint8_t)((kept - 1) * 7 + 1));
        for (size_t i = kept; i < next; i += 991) ASSERT_EQ(block[i], 0) << "grown part " << i;
        for (size_t i = kept; i < next; ++i) block[i] = (uint8_t)(i * 7 + 1);
        size = next;
        EXPECT_GE(KernelLiveBytes(), before + size);
    }
    KernelFree(block, __LINE__, L"test");
    EXPECT_EQ(KernelLiveBytes(), before);
    EXPECT_EQ(KernelLiveBlocks(), 0u);
}

TEST_F(KernelTest, ZeroByteBlocksAreValidAndOverflowIsRefused) {
    void* empty = KernelAlloc(0, 8, __LINE__, L"test");
    EXPECT_NE(empty, nullptr);
    KernelFree(empty, __LINE__, L"test");
    EXPECT_EQ(KernelAlloc(SIZE_MAX / 2, 3, __LINE__, L"test"), nullptr);
    EXPECT_EQ(KernelAlloc(SIZE_MAX, SIZE_MAX, __LINE__, L"test"), nullptr);
    // Sizes no system can hold fail cleanly, also when a block grows to one.
    EXPECT_EQ(KernelAlloc(SIZE_MAX - 100, 1, __LINE__, L"test"), nullptr);
    auto* kept = static_cast<uint8_t*>(KernelAlloc(5u << 20, 1, __LINE__, L"test"));
    ASSERT_NE(kept, nullptr);
    kept[0] = 9;
    EXPECT_EQ(KernelRealloc(kept, SIZE_MAX - 100, __LINE__, L"test"), nullptr);
    EXPECT_EQ(kept[0], 9) << "the block is unchanged";
    KernelFree(kept, __LINE__, L"test");
    KernelFree(nullptr, __LINE__, L"test"); // nothing happens
}

TEST_F(KernelTest, CapRefusesAllocationsPastIt) {
    KernelSetByteCap(100000);
    void* first = KernelAlloc(60000, 1, __LINE__, L"test");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KernelAlloc(60000, 1, __LINE__, L"test"), nullptr);
    EXPECT_EQ(KernelRealloc(first, 120000, __LINE__, L"test"), nullptr);
    void* small = KernelBlockAlloc(1000, 1, __LINE__, L"test");
    EXPECT_NE(small, nullptr);
    KernelBlockFree(small, __LINE__, L"test");
    KernelFree(first, __LINE__, L"test");
    void* again = KernelAlloc(90000, 1, __LINE__, L"test");
    EXPECT_NE(again, nullptr) << "released bytes return to the account";
    KernelFree(again, __LINE__, L"test");
}

TEST_F(KernelTest, FailsTheNthAllocationOnly) {
    KernelTestFailAllocation(3);
    void* a = KernelAlloc(1, 1, __LINE__, L"test");
    void* b = KernelBlockAlloc(1, 1, __LINE__, L"test");
    void* c = KernelAlloc(1, 1, __LINE__, L"test");
    void* d = KernelAlloc(1, 1, __LINE__, L"test");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(KernelTestAllocationCalls(), 4u);
    KernelFree(a, __LINE__, L"test");
    KernelBlockFree(b, __LINE__, L"test");
    KernelFree(d, __LINE__, L"test");
}

// Uncleared blocks, small and page-sized, share the account, the cap and
// the fault injection with cleared ones and resize like them.
TEST_F(KernelTest, UnclearedBlocksFollowTheSameRules) {
    for (size_t size : {(size_t)1000, (size_t)5 << 20}) {
        SCOPED_TRACE(size);
        uint64_t before = KernelLiveBytes();
        auto* block = static_cast<uint8_t*>(KernelAllocUncleared(size, 1, __LINE__, L"test"));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(KernelLiveBlocks(), 1u);
        EXPECT_GE(KernelLiveBytes() - before, size);
        memset(block, 7, size);
        block = static_cast<uint8_t*>(KernelRealloc(block, 2 * size, __LINE__, L"test"));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[size - 1], 7) << "content kept";
        EXPECT_EQ(block[2 * size - 1], 0) << "grown part cleared";
        KernelFree(block, __LINE__, L"test");
        EXPECT_EQ(KernelLiveBytes(), before);
    }
    EXPECT_EQ(KernelAllocUncleared(SIZE_MAX, SIZE_MAX, __LINE__, L"test"), nullptr);
    KernelSetByteCap(100000);
    EXPECT_EQ(KernelAllocUncleared(200000, 1, __LINE__, L"test"), nullptr);
    KernelSetByteCap(0);
    KernelTestFailAllocation(1);
    EXPECT_EQ(KernelAllocUncleared(1, 1, __LINE__, L"test"), nullptr);
    void* later = KernelAllocUncleared(1, 1, __LINE__, L"test");
    EXPECT_NE(later, nullptr);
    KernelFree(later, __LINE__, L"test");
}

TEST_F(KernelTest, BufferedFileKeepsSeeksCoherent) {
    TempDir dir;
    std::string path = dir.File("f.bin");
    int32_t file =
        KernelFileOpen(path.c_str(), KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(KernelOpenFiles(), 1u);
    Bytes data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7);
    for (size_t i = 0; i < data.size(); i += 1000) {
        ASSERT_EQ(KernelFileWrite(file, data.data() + i, 1000), 1000);
    }
    // Rewrite one byte behind the position, as a carry does, then go on.
    EXPECT_EQ(KernelFileSeek(file, -1, KERNEL_SEEK_CUR), 199999);
    uint8_t changed = 0xAB;
    ASSERT_EQ(KernelFileWrite(file, &changed, 1), 1);
    data.back() = changed;
    // Patch four bytes far back and return.
    EXPECT_EQ(KernelFileSeek(file, -100004, KERNEL_SEEK_CUR), 99996);
    ASSERT_EQ(KernelFileWrite(file, "\1\2\3\4", 4), 4);
    memcpy(&data[99996], "\1\2\3\4", 4);
    EXPECT_EQ(KernelFileSeek(file, 0, KERNEL_SEEK_SET), 0);
    Bytes back(data.size());
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(KernelFileRead(file, &back[i], 1), 1);
    EXPECT_EQ(back, data);
    uint8_t extra;
    EXPECT_EQ(KernelFileRead(file, &extra, 1), 0) << "end of file";
    EXPECT_EQ(KernelFileClose(file), 0);
    EXPECT_EQ(ReadFileBytes(path), data);
}

TEST_F(KernelTest, OpeningForSavingTruncates) {
    TempDir dir;
    std::string path = dir.File("old.bin");
    WriteFileBytes(path, Bytes(5000, 0x55));
    int32_t file =
        KernelFileOpen(path.c_str(), KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    ASSERT_GE(file, 0);
    ASSERT_EQ(KernelFileWrite(file, "abc", 3), 3);
    KernelFileClose(file);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'a', 'b', 'c'}));
}

TEST_F(KernelTest, SavedFilesCanBeReadBack) {
    // Write permission alone, as a save asks, still gives a readable file.
    TempDir dir;
    std::string path = dir.File("new.bin");
    mode_t mask = umask(022);
    int32_t file =
        KernelFileOpen(path.c_str(), KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    umask(mask);
    ASSERT_GE(file, 0);
    KernelFileClose(file);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(KernelTest, MissingFilesAndBadHandlesFail) {
    EXPECT_EQ(KernelFileOpen("/nonexistent/dir/file", KERNEL_OPEN_READ, KERNEL_MODE_READ), -1);
    EXPECT_EQ(KernelFileOpen(nullptr, KERNEL_OPEN_READ, KERNEL_MODE_READ), -1);
    TempDir dir;
    EXPECT_EQ(KernelFileOpen(dir.path().c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ), -1)
        << "a directory is not a file";
    uint8_t byte;
    EXPECT_EQ(KernelFileRead(12345, &byte, 1), -1);
    EXPECT_EQ(KernelFileWrite(-1, &byte, 1), -1);
    EXPECT_EQ(KernelFileClose(77), -1);
}

TEST_F(KernelTest, InjectedShortReadsAndWrites) {
    TempDir dir;
    std::string path = dir.File("f.bin");
    WriteFileBytes(path, Bytes(100, 1));
    int32_t file = OpenForReading(path);
    KernelTestShortReadAfter(10);
    uint8_t buffer[100];
    EXPECT_EQ(KernelFileRead(file, buffer, 4), 4);
    EXPECT_EQ(KernelFileRead(file, buffer, 10), 6);
    EXPECT_EQ(KernelFileRead(file, buffer, 1), 0);
    KernelTestShortReadAfter(-1);
    EXPECT_EQ(KernelFileRead(file, buffer, 1), 1);
    KernelFileClose(file);

    file =
        KernelFileOpen(path.c_str(), KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    KernelTestShortWriteAfter(5);
    EXPECT_EQ(KernelFileWrite(file, buffer, 3), 3);
    EXPECT_EQ(KernelFileWrite(file, buffer, 3), 2);
    EXPECT_EQ(KernelFileWrite(file, buffer, 3), 0);
    KernelFileClose(file);
    EXPECT_EQ(ReadFileBytes(path).size(), 5u);
}

TEST_F(KernelTest, FilesAndBlocksOnManyThreads) {
    TempDir dir;
    auto work = [&](int id) {
        std::string path = dir.File(std::to_string(id).append(".bin"));
        for (int round = 0; round < 20; ++round) {
            int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READWRITE | KERNEL_OPEN_CREATE,
                                          KERNEL_MODE_WRITE);
            ASSERT_GE(file, 0);
            for (int i = 0; i < 3000; ++i) {
                uint8_t byte = (uint8_t)(i + id);
                ASSERT_EQ(KernelFileWrite(file, &byte, 1), 1);
                void* block = KernelAlloc(1, 64, __LINE__, L"test");
                ASSERT_NE(block, nullptr);
                KernelFree(block, __LINE__, L"test");
            }
            KernelFileSeek(file, 0, KERNEL_SEEK_SET);
            for (int i = 0; i < 3000; ++i) {
                uint8_t byte = 0;
                ASSERT_EQ(KernelFileRead(file, &byte, 1), 1);
                ASSERT_EQ(byte, (uint8_t)(i + id));
            }
            KernelFileClose(file);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id) threads.emplace_back(work, id);
    for (std::thread& thread : threads) thread.join();
}

TEST_F(KernelTest, PaletteGoesIntoTheBitmapRecord) {
    ToolkitBitmap bitmap{};
    const uint8_t colours[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(KernelSetPalette(&bitmap, colours, 2), 0);
    EXPECT_EQ(bitmap.paletteEntries, 2u);
    EXPECT_EQ(bitmap.palette[0][0], 0xFF);
    EXPECT_EQ(bitmap.palette[1][0], 0);
    EXPECT_EQ(KernelSetPalette(&bitmap, colours, 300), -1);
}

} // namespace
