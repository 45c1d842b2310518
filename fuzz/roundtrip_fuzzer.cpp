// Fuzz target: a small bitmap and save options taken from the input, saved
// through the host's save (a new file beside the target, fltSave in generic
// or text mode, then a rename) and loaded back through the host's load; or,
// as a document, three pages made from the bitmap saved through
// fltSaveDocument and each page loaded back. A save with valid options
// must succeed and a lossless one must decode to exactly the bitmap; a
// failed save must leave the file it would have replaced as it was;
// nothing may stay live or open.
//
// Input: a header of option bytes (missing bytes read as 0; bits 0x80,
// 0x40 and 0x20 of the palette byte ask for refinement, word pieces and
// the generic fallback of a page), then the pixels, one bit each,
// row after row, or one tile repeated over the page so that text mode
// finds symbols that occur many times.
#include "FuzzSupport.h"
#include "HostDocument.h"
#include "HostLoad.h"
#include "HostPages.h"
#include "HostSave.h"
#include "base/Types.h"
#include "coding/GenericCoding.h"
#include "encode/SaveDriver.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads the input's bytes in order; 0 once they run out.
struct InputReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint32_t U16() {
        uint32_t high = U8();
        return high << 8 | U8();
    }
};

enum : uint8_t {
    MODE_TEXT = 0x01,
    MODE_TPGDON = 0x02,
    MODE_NO_END_MARKER = 0x04,
    MODE_OWN_AT = 0x08,
    MODE_TILED = 0x10,
    MODE_BOTTOM_UP = 0x20,
    MODE_RETAIN_SINGLETONS = 0x40,
    MODE_LOSSY = 0x80,
};

struct Case {
    uint8_t mode = 0;
    uint8_t gbTemplate = 0, sdTemplate = 0;
    int8_t gbAt[8] = {}, sdAt[8] = {};
    HostPalette palette = HostPalette::None;
    uint32_t width = 1, height = 1, tileWidth = 1, tileHeight = 1;
    uint32_t noise = 0, diffMinPixels = 0, matchPercent = 0;
    uint32_t minPixels = 1, maxPixels = 0xFFFFFFFFu, minWidth = 1, maxWidth = 0xFFFFFFFFu;
    uint32_t minHeight = 1, maxHeight = 0xFFFFFFFFu;
    uint32_t xResolution = 300, yResolution = 300;
    bool document = false;
    bool refine = false;   // occurrences coded as refinements of their classes
    bool words = false;    // a document's recurring glyphs coded as word pieces
    bool smallest = false; // a page coded as one generic region where that is smaller
};

// Mostly a valid template; now and then one above 3.
uint8_t TemplateFrom(uint8_t byte) {
    return (byte & 0x80) ? (byte & 7) : (byte & 3);
}

Case ReadCase(InputReader& in) {
    Case c;
    c.mode = in.U8();
    c.gbTemplate = TemplateFrom(in.U8());
    c.sdTemplate = TemplateFrom(in.U8());
    int8_t at[8];
    for (int i = 0; i < 8; ++i) at[i] = (int8_t)in.U8();
    HostDefaultAt(c.gbTemplate, c.gbAt);
    HostDefaultAt(c.sdTemplate, c.sdAt);
    if (c.mode & MODE_OWN_AT) {
        memcpy(c.gbAt, at, 8);
        memcpy(c.sdAt, at, 8);
    }
    uint8_t palette = in.U8();
    c.palette = (HostPalette)((palette & 0x1F) % 3);
    c.refine = (palette & 0x80) != 0;
    c.words = (palette & 0x40) != 0;
    c.smallest = (palette & 0x20) != 0;
    c.width = 1 + in.U16() % 256;
    c.height = 1 + in.U16() % 256;
    c.tileWidth = 1 + in.U8() % 48;
    c.tileHeight = 1 + in.U8() % 48;
    if (c.mode & MODE_LOSSY) {
        c.noise = in.U8() % 8;
        c.diffMinPixels = in.U8() % 12;
    }
    c.matchPercent = in.U8() % 112; // above 100 now and then
    uint8_t limits = in.U8();
    if (limits & 0x01) c.minPixels = in.U8();
    if (limits & 0x02) c.maxPixels = in.U8();
    if (limits & 0x04) c.minWidth = in.U8() % 16;
    if (limits & 0x08) c.maxWidth = in.U8();
    if (limits & 0x10) c.minHeight = in.U8() % 16;
    if (limits & 0x20) c.maxHeight = in.U8();
    if (limits & 0x40) {
        // (0 would mean "the image's own" to the host, which is 300 here.)
        static const uint32_t kResolutions[] = {300, 150, 600, 72, 200, 1200, 1, 96};
        c.xResolution = kResolutions[in.U8() % 8];
        c.yResolution = kResolutions[in.U8() % 8];
    }
    c.document = (limits & 0x80) != 0;
    return c;
}

HostImage ReadImage(const Case& c, InputReader& in) {
    HostImage image;
    image.Reset(c.width, c.height);
    const uint8_t* bits = in.data + in.pos;
    size_t bitCount = (in.size - in.pos) * 8;
    auto bit = [&](uint64_t n) { return n < bitCount && (bits[n >> 3] >> (7 - (n & 7)) & 1); };
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            uint64_t n = (c.mode & MODE_TILED)
                             ? (uint64_t)(y % c.tileHeight) * c.tileWidth + x % c.tileWidth
                             : (uint64_t)y * c.width + x;
            if (bit(n)) image.Set(x, y, true);
        }
    }
    return image;
}

HostSaveOptions OptionsOf(const Case& c) {
    HostSaveOptions o;
    o.gbTemplate = c.gbTemplate;
    memcpy(o.at, c.gbAt, 8);
    o.tpgdon = (c.mode & MODE_TPGDON) != 0;
    o.noiseSize = c.noise;
    o.xResolution = c.xResolution;
    o.yResolution = c.yResolution;
    o.flagWord = ((c.mode & MODE_TEXT) ? SAVE_TEXT_MODE : 0) |
                 ((c.mode & MODE_NO_END_MARKER) ? SAVE_NO_END_MARKER : 0) |
                 (c.refine ? JBG2_SAVE_REFINE : 0) | (c.words ? JBG2_SAVE_WORDS : 0) |
                 (c.smallest ? JBG2_SAVE_SMALLEST : 0);
    o.minPixels = c.minPixels;
    o.maxPixels = c.maxPixels;
    o.minWidth = c.minWidth;
    o.maxWidth = c.maxWidth;
    o.minHeight = c.minHeight;
    o.maxHeight = c.maxHeight;
    o.matchPercent = c.matchPercent;
    o.diffMinPixels = c.diffMinPixels;
    o.extractionFlags = (c.mode & MODE_RETAIN_SINGLETONS) ? EXTRACT_RETAIN_SINGLETONS : 0;
    o.sdTemplate = c.sdTemplate;
    memcpy(o.sdAt, c.sdAt, 8);
    o.rowOrder = (c.mode & MODE_BOTTOM_UP) ? HostRowOrder::BottomUp : HostRowOrder::TopDown;
    o.palette = c.palette;
    return o;
}

// Whether every option is one the save accepts, whatever the page holds.
bool OptionsValid(const Case& c) {
    if (c.gbTemplate > 3 || !GenericAtValid(c.gbTemplate, c.gbAt)) return false;
    if (!(c.mode & MODE_TEXT)) return true;
    if (c.sdTemplate > 3 || !GenericAtValid(c.sdTemplate, c.sdAt) || c.matchPercent > 100)
        return false;
    double ratio = ResolutionRatio(c.xResolution, c.yResolution, 300, 300);
    return ScaleThreshold(c.minPixels, 1, ratio) <= ScaleThreshold(c.maxPixels, 1, ratio);
}

const uint8_t kOldTarget[] = {'o', 'l', 'd'};

bool SameBytesAs(const std::string& path, const uint8_t* bytes, size_t size) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t buffer[16];
    size_t n = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    return n == size && memcmp(buffer, bytes, size) == 0;
}

// The bitmap upside down: a page that shares the bitmap's shapes only where
// they are symmetric.
HostImage Flipped(const HostImage& image) {
    HostImage flipped;
    flipped.Reset(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.Get(x, image.height - 1 - y)) flipped.Set(x, y, true);
    return flipped;
}

// Checks a decoded page against the page saved.
void CheckDecoded(const Case& c, const HostImage& image, const HostImage& decoded) {
    FUZZ_CHECK(decoded.width == image.width && decoded.height == image.height,
               "decoded %ux%u, saved %ux%u", decoded.width, decoded.height, image.width,
               image.height);
    bool text = (c.mode & MODE_TEXT) != 0;
    bool lossless = c.noise == 0 && (!text || c.diffMinPixels == 0);
    if (lossless) {
        FUZZ_CHECK(decoded.SamePixels(image), "a lossless save does not decode to its bitmap");
    } else if (!text) {
        // Erasing specks only ever turns black pixels white.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                FUZZ_CHECK(!decoded.Get(x, y) || image.Get(x, y), "a black pixel appeared");
    }
}

// Three pages, the middle one upside down, as one document.
void SaveDocument(const Case& c, const HostImage& image, const std::string& path) {
    std::vector<HostImage> pages = {image, Flipped(image), image};
    HostSaveOptions options = OptionsOf(c);
    HostDocument document;
    document.pageCount = pages.size();
    document.options = options;
    document.page = [&](size_t index, HostImage* page, HostSaveOptions* pageOptions, std::string*) {
        *page = pages[index];
        *pageOptions = options;
        return true;
    };
    OutputFile file;
    std::string error;
    FUZZ_CHECK(file.Open(path, ExistingFile::Replace, &error), "%s", error.c_str());
    int32_t result = HostSaveDocumentTo(FuzzModule(), &document, &file, &error);
    if (result == FR_SUCCESS && !file.Commit(&error)) result = FR_FILE_CREATE;
    FuzzCheckKernelClean("a document save");
    if (result != FR_SUCCESS) {
        FUZZ_CHECK(result == FR_INVALID_PARAMETER, "document save returned %d", result);
        FUZZ_CHECK(!OptionsValid(c), "valid options refused with %d", result);
        FUZZ_CHECK(SameBytesAs(path, kOldTarget, sizeof kOldTarget),
                   "a failed document save changed the target");
        FUZZ_CHECK(FuzzScratchEntries() == 1, "a failed document save left a file behind");
        return;
    }
    HostPageSource source;
    source.path = path;
    for (size_t k = 0; k < pages.size(); ++k) {
        HostImage decoded;
        int32_t loaded = HostLoadPage(FuzzModule(), source, (uint32_t)k + 1, HostLoadOptions{},
                                      &decoded, nullptr);
        FuzzCheckKernelClean("loading a page of a saved document");
        FUZZ_CHECK(loaded == FR_SUCCESS, "page %zu of a saved document loads with %d", k + 1,
                   loaded);
        CheckDecoded(c, pages[k], decoded);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size};
    Case c = ReadCase(in);
    HostImage image = ReadImage(c, in);
    std::string path = FuzzScratchFile("out.jb2");
    FuzzWriteFile(path, kOldTarget, sizeof kOldTarget);
    if (c.document) {
        SaveDocument(c, image, path);
        return 0;
    }

    int32_t result = HostSave(FuzzModule(), image, path, OptionsOf(c));
    FuzzCheckKernelClean("a save");
    if (result != FR_SUCCESS) {
        FUZZ_CHECK(result == FR_INVALID_PARAMETER, "save returned %d", result);
        FUZZ_CHECK(!OptionsValid(c), "valid options refused with %d", result);
        FUZZ_CHECK(SameBytesAs(path, kOldTarget, sizeof kOldTarget),
                   "a failed save changed the target");
        FUZZ_CHECK(FuzzScratchEntries() == 1, "a failed save left a file behind");
        return 0;
    }

    HostImage decoded;
    int32_t loaded = HostLoad(FuzzModule(), path, HostLoadOptions{}, &decoded);
    FuzzCheckKernelClean("loading a saved file");
    FUZZ_CHECK(loaded == FR_SUCCESS, "a saved file loads with %d", loaded);
    CheckDecoded(c, image, decoded);
    return 0;
}
