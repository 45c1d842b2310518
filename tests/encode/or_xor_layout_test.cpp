// The save flag JBG2_SAVE_OR_XOR_ONLY, through the real exported fltSave (by
// way of the host): a page that starts white and takes its regions by OR
// and XOR alone. Its file is the default layout's byte for byte but for the
// page's default pixel and operator and the text region's operator, so the
// size is the same, and jbig2dec and the module decode both to the same
// pixels. HostSaveToBytes, the save of streams for PDFs, sets the flag.
#include "CliSupport.h"
#include "SaveSupport.h"

#include "jbg2/DocumentRecords.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

namespace {

class OrXorLayoutTest : public KernelCheckedTest {};

constexpr uint8_t kDefaultPixelOne = 0x04;
constexpr uint8_t kDefaultOperatorBits = 0x18;

HostSaveOptions TextMode(bool lossless) {
    HostSaveOptions options = lossless ? LosslessText() : HostSaveOptions{};
    options.flagWord |= SAVE_TEXT_MODE;
    if (!lossless) {
        options.minPixels = 3;
        options.maxWidth = options.maxHeight = 300;
        options.matchPercent = 10;
        options.diffMinPixels = 2;
        options.noiseSize = 1;
    }
    return options;
}

TEST_F(OrXorLayoutTest, SameFileButTheOperatorsAndTheSamePixels) {
    HostImage glyphs = WithResolution(GlyphPage(5, 203, 150), 300, 300);
    HostImage specks = MakeImage(40, 30, [](uint32_t x, uint32_t y) { return x == 7 && y == 9; });
    HostImage blank = MakeImage(24, 16, [](uint32_t, uint32_t) { return false; });
    HostSaveOptions generic;
    HostSaveOptions bare = TextMode(true);
    bare.flagWord |= SAVE_NO_FILE_HEADER | SAVE_NO_END_OF_PAGE | SAVE_NO_END_OF_FILE;
    const struct {
        const char* name;
        const HostImage* page;
        HostSaveOptions options;
        bool lossless;
    } cases[] = {
        {"generic", &glyphs, generic, true},
        {"text", &glyphs, TextMode(false), false},
        {"text lossless", &glyphs, TextMode(true), true},
        {"text lossless, segments alone", &glyphs, bare, true},
        {"text, no symbol", &specks, TextMode(true), true},
        {"text, blank", &blank, TextMode(true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool header = !(c.options.flagWord & SAVE_NO_FILE_HEADER);
        HostImage expected = *c.page;
        TempDir dir;
        std::string error;
        if (!c.lossless) {
            // What the default layout decodes to is what the other must give.
            std::string path = dir.File("default.jb2");
            ASSERT_EQ(HostSave(Module(), *c.page, path, c.options, &error), FR_SUCCESS) << error;
            ASSERT_TRUE(DecodeWithModule(path, !header, &expected, &error)) << error;
        }
        Bytes plain = SaveAndCheck(*c.page, c.options, &expected);
        HostSaveOptions orXor = c.options;
        orXor.flagWord |= JBG2_SAVE_OR_XOR_ONLY;
        Bytes layout = SaveAndCheck(*c.page, orXor, &expected);

        ASSERT_EQ(layout.size(), plain.size());
        std::vector<SegmentInfo> segments = WalkSegments(plain, header);
        ASSERT_FALSE(segments.empty());
        size_t pageFlags = segments[0].dataOffset + 16;
        size_t textOperator = 0; // none: no text region
        for (const SegmentInfo& s : segments)
            if (s.type == 6) textOperator = s.dataOffset + 16;
        for (size_t i = 0; i < plain.size(); ++i) {
            if (i == pageFlags || i == textOperator) continue;
            ASSERT_EQ(layout[i], plain[i]) << "byte " << i;
        }
        // White at first, OR by default, the rest of the flags unchanged.
        EXPECT_EQ(layout[pageFlags], plain[pageFlags] & ~(kDefaultPixelOne | kDefaultOperatorBits));
        bool symbols = textOperator != 0;
        EXPECT_EQ((plain[pageFlags] & kDefaultPixelOne) != 0, symbols);
        if (symbols) {
            EXPECT_EQ(plain[textOperator], COMBINE_XNOR);
            EXPECT_EQ(layout[textOperator], COMBINE_OR);
        }

        // The save of streams for PDFs writes the same file without being
        // asked.
        Bytes embedded;
        ASSERT_EQ(HostSaveToBytes(Module(), *c.page, c.options, &embedded, &error), FR_SUCCESS)
            << error;
        EXPECT_EQ(embedded, layout);
    }
}

} // namespace
