// Text-mode pieces for tests: working pages, extraction outputs, the page a
// decoder rebuilds from them, complete text-mode files written with the
// module's segment writers, and jbig2dec as an independent decoder.
#ifndef JBG2_TEXT_SUPPORT_H
#define JBG2_TEXT_SUPPORT_H

#include "TestSupport.h"

#include "HostImage.h"
#include "encode/SymbolExtraction.h"
#include "encode/TextRegionWriter.h"

#include <string>
#include <vector>

// A kernel-allocated working image (0 black, 255 white), released with the
// object.
class WorkImage {
  public:
    WorkImage(uint32_t width, uint32_t height, uint8_t fill = 255);
    ~WorkImage();
    WorkImage(WorkImage&& other) noexcept;
    WorkImage(const WorkImage&) = delete;
    WorkImage& operator=(const WorkImage&) = delete;
    uint32_t width() const { return image.width; }
    uint32_t height() const { return image.height; }
    bool Black(uint32_t x, uint32_t y) const { return image.rows[y][x] == 0; }
    void Set(uint32_t x, uint32_t y, bool black) { image.rows[y][x] = black ? 0 : 255; }
    // 1 for black, 0 for white, row after row.
    Bytes Ink() const;
    ByteImage image{};
};

// Rows of '#' (black) and anything else (white), all of one length.
WorkImage FromArt(const std::vector<std::string>& rows);
WorkImage FromHost(const HostImage& host);
// Draws the art with its top-left corner at (x, y); '#' black, '.' white,
// any other character leaves the pixel.
void DrawArt(WorkImage& page, uint32_t x, uint32_t y, const std::vector<std::string>& rows);

// A page of packed rows read from a working image (0 black); the read
// numbered failAt (from 0) fails with -77.
struct RowsOfPage {
    const WorkImage* page;
    std::vector<uint8_t> row;
    int failAt = -1, reads = 0;
    PackedRows rows{};
    explicit RowsOfPage(const WorkImage& p);
    static FilterResult Read(void* context, uint32_t y, const uint8_t** bits);
};

// The settings the glyph pages of the extraction tests are scanned with:
// symbols of 3 pixels or more and at most 50 x 50, matched at 20 %.
ExtractionSettings GlyphPageSettings(const WorkImage& page, uint32_t noise, uint32_t diffMin);

struct ExtractSettings {
    uint32_t minPixels = 1, minWidth = 1, minHeight = 1;
    uint32_t maxPixels = 0xFFFFFFFFu, maxWidth = 0xFFFFFFFFu, maxHeight = 0xFFFFFFFFu;
    uint32_t matchPercent = 0, diffMinPixels = 0, noiseMaxPixels = 0, flags = 0;
    bool Lossless() const { return diffMinPixels == 0 && noiseMaxPixels == 0; }
};

// The outputs of an extraction, released with the object.
struct Extraction {
    Extraction() = default;
    ~Extraction();
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    uint32_t SymbolCount() const;
    // Bitmap of symbol n (1 black), with its size.
    const uint8_t* Bitmap(uint32_t n, int32_t* width, int32_t* height) const;
    HeightClass* classes = nullptr;
    uint32_t classCount = 0;
    SymbolInstance* instances = nullptr;
    uint32_t instanceCount = 0;
};

FilterResult Extract(const WorkImage& page, WorkImage& residue, const ExtractSettings& settings,
                     Extraction* out);

// The page as a decoder rebuilds it, 1 for black: the instances' bitmaps
// XORed onto white, then the residue XORed onto that.
Bytes Rebuild(const Extraction& extraction, const WorkImage& residue);

// Byte counts of a written file's parts.
struct TextFileSizes {
    uint64_t dictionary = 0, text = 0, residue = 0, total = 0;
};

// Writes a complete text-mode file as the save driver does: file header,
// page information (default pixel 1 when there are symbols, XNOR with
// override, lossless flag from the settings), the symbol dictionary, the
// text region, the cropped residue as a generic region, end of page and end
// of file. Every module result is passed up; everything is released.
FilterResult WriteTextModeFile(const std::string& path, const WorkImage& page,
                               const ExtractSettings& settings, TextFileSizes* sizes = nullptr,
                               uint8_t sdTemplate = 0);
// Writes a file of one page of width x height (default pixel 1, the text
// region by XNOR: the page is the region) that holds the dictionary and
// the text region given, and nothing else.
FilterResult WriteTextRegionFile(const std::string& path, uint32_t width, uint32_t height,
                                 const SymbolDictionaryInput& dictionary,
                                 const TextRegionInput& text);

// Writes the whole page as one generic region (template 0), for comparison.
FilterResult WriteGenericModeFile(const std::string& path, const WorkImage& page,
                                  uint64_t* size = nullptr);

// Converts a JBIG-KIT (.jbg) file to an image with jbgtopbm.
bool ReadJbigKit(const std::string& path, HostImage* out, std::string* error);

#endif
