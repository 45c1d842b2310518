// Faults injected by the kernel into whole loads through the host, over one
// small file that takes every path of the load: a shared dictionary before
// the page information that retains its contexts, a second one of another
// template, a text region over both, a generic region of unknown length,
// end of page and end of file. Every allocation fails in turn, and every read is
// cut short after every number of bytes; each load reports the fault,
// delivers no image, and leaves no block live and no file open. (Single
// regions are swept the same way in load_test and text_region_test.)
#include "SaveSupport.h"
#include "SymbolSupport.h"

namespace {

const Pixels kA = PixelsFromText({"#####", "#...#", "#####"});
const Pixels kB = PixelsFromText({"##", "#.", "##"});
const Pixels kC = PixelsFromText({".#.", "###", ".#."});

Bytes RichFile() {
    DictionaryHeader first;
    first.flags = 0x200; // retains its bitmap contexts
    first.exported = first.newSymbols = 2;
    Bytes shared = DictionaryData(first, [](DictionaryWriter& d) {
        d.HeightDelta(3), d.Symbol(5, kA), d.Symbol(-3, kB), d.EndClass();
        d.Export(0), d.Export(2);
    });
    DictionaryHeader second;
    second.exported = second.newSymbols = 1;
    second.flags = 1 << 10; // SDTEMPLATE 1
    second.at[0] = 3, second.at[1] = -1;
    Bytes own = DictionaryData(second, [](DictionaryWriter& d) {
        d.HeightDelta(3), d.Symbol(3, kC), d.EndClass(), d.Export(0), d.Export(1);
    });
    TextFlags flags;
    flags.logStrips = 1;
    Bytes text = TextRegionData(30, 12, 0, 0, 0, flags, 4, 3, [](TextWriter& w) {
        w.StripDelta(0), w.StripDelta(0), w.FirstS(1), w.CurT(1), w.Id(0);
        w.NextS(2), w.CurT(0), w.Id(2), w.EndStrip();
        w.StripDelta(3), w.FirstS(4), w.CurT(1), w.Id(1), w.NextS(1), w.CurT(0), w.Id(2);
        w.EndStrip();
    });
    Bytes residue = GenericRegionData(RandomPixels(4, 17, 5, 35), 9, 6, 2, NominalGeneric(1, 1));
    residue.insert(residue.end(), {0, 0, 0, 5});
    // The text region names both dictionaries, which other decoders need.
    return FileBuilder()
        .Segment(0, 0, shared)
        .PageInfo(30, 12, 0x40) // each region's own operator applies
        .Segment(0, 1, own)
        .Referring(6, 1, {0, 2}, text)
        .SegmentWithLength(38, 1, 0xFFFFFFFFu, residue)
        .EndOfPage()
        .EndOfFile()
        .bytes();
}

class LoadFaultTest : public KernelCheckedTest {
  protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        path_ = dir_.File("rich.jb2");
        WriteFileBytes(path_, RichFile());
        ASSERT_EQ(Load(&clean_), FR_SUCCESS);
        // The file is well formed: jbig2dec reads the same page.
        HostImage reference;
        std::string error;
        ASSERT_TRUE(DecodeWithJbig2dec(path_, false, &reference, &error)) << error;
        ASSERT_TRUE(clean_.SamePixels(reference));
        ASSERT_FALSE(PixelsOf(clean_) == Pixels(30, 12));
    }
    int32_t Load(HostImage* image) { return HostLoad(Module(), path_, HostLoadOptions{}, image); }
    TempDir dir_;
    std::string path_;
    HostImage clean_;
};

TEST_F(LoadFaultTest, EveryAllocationFailsInTurn) {
    KernelTestReset();
    HostImage image;
    ASSERT_EQ(Load(&image), FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    ASSERT_GT(calls, 20u);
    for (uint64_t n = 1; n <= calls; ++n) {
        KernelTestReset();
        KernelTestFailAllocation(n);
        EXPECT_EQ(Load(&image), FR_NO_MEMORY) << "allocation " << n;
        EXPECT_TRUE(image.bits.empty()) << "allocation " << n;
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
    }
}

TEST_F(LoadFaultTest, EveryReadIsCutShortInTurn) {
    // Reads deliver n bytes in all, then report the end of the file: inside
    // headers, bitmaps and the end-marker scan that is FR_FILE_READ, inside
    // coded integers the integer decoding's 0. The load that gets every
    // byte it asks for decodes the page. The load reads the segment headers
    // (and scans the region of unknown length) before it decodes, and reads
    // the flags of each segment before its data, so it reads some bytes more
    // than once: well under four times the file in all.
    size_t size = RichFile().size();
    int64_t n = 0;
    HostImage image;
    for (; n < 4 * (int64_t)size + 64; ++n) {
        KernelTestReset();
        KernelTestShortReadAfter(n);
        int32_t result = Load(&image);
        KernelTestReset();
        ASSERT_EQ(KernelLiveBlocks(), 0u) << "after " << n << " bytes";
        ASSERT_EQ(KernelOpenFiles(), 0u) << "after " << n << " bytes";
        if (result == FR_SUCCESS) break;
        ASSERT_TRUE(result == FR_FILE_READ || result == FR_DECODE_ABORTED)
            << "after " << n << " bytes: " << result;
        ASSERT_TRUE(image.bits.empty());
    }
    ASSERT_TRUE(image.SamePixels(clean_)) << "after " << n << " bytes";
    // The end of file segment after the end of page is never read.
    EXPECT_GE(n, (int64_t)size - 11 - 4);
}

} // namespace
