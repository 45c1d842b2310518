#include "TextSupport.h"

#include "PbmFile.h"
#include "base/ByteImage.h"
#include "encode/GenericRegionWriter.h"
#include "encode/SegmentBuilders.h"
#include "encode/SymbolDictionaryWriter.h"
#include "encode/TextRegionWriter.h"
#include "jbg2/Format.h"

#include <algorithm>
#include <cstdlib>

WorkImage::WorkImage(uint32_t width, uint32_t height, uint8_t fill) {
    // Under fault injection the allocation may be refused: rows stay null.
    ByteImageAllocate(&image, width, height, fill);
}

WorkImage::~WorkImage() {
    ByteImageRelease(&image);
}

WorkImage::WorkImage(WorkImage&& other) noexcept : image(other.image) {
    other.image = ByteImage{};
}

Bytes WorkImage::Ink() const {
    Bytes ink((size_t)width() * height());
    for (uint32_t y = 0; y < height(); ++y) {
        for (uint32_t x = 0; x < width(); ++x) ink[(size_t)y * width() + x] = Black(x, y);
    }
    return ink;
}

WorkImage FromArt(const std::vector<std::string>& rows) {
    WorkImage page(rows.empty() ? 0 : (uint32_t)rows[0].size(), (uint32_t)rows.size());
    DrawArt(page, 0, 0, rows);
    return page;
}

WorkImage FromHost(const HostImage& host) {
    WorkImage page(host.width, host.height);
    for (uint32_t y = 0; y < host.height; ++y) {
        for (uint32_t x = 0; x < host.width; ++x) page.Set(x, y, host.Get(x, y));
    }
    return page;
}

void DrawArt(WorkImage& page, uint32_t x, uint32_t y, const std::vector<std::string>& rows) {
    for (uint32_t r = 0; r < rows.size(); ++r) {
        for (uint32_t c = 0; c < rows[r].size(); ++c) {
            if (x + c >= page.width() || y + r >= page.height()) continue;
            if (rows[r][c] == '#') page.Set(x + c, y + r, true);
            if (rows[r][c] == '.') page.Set(x + c, y + r, false);
        }
    }
}

Extraction::~Extraction() {
    ReleasePreparedDictionary(&classes, &classCount, &instances, &instanceCount);
}

uint32_t Extraction::SymbolCount() const {
    uint32_t count = 0;
    for (uint32_t g = 0; g < classCount; ++g) count += classes[g].count;
    return count;
}

const uint8_t* Extraction::Bitmap(uint32_t n, int32_t* width, int32_t* height) const {
    for (uint32_t g = 0; g < classCount; ++g) {
        if (n < classes[g].count) {
            *width = classes[g].widths[n];
            *height = classes[g].height;
            return classes[g].bitmaps[n];
        }
        n -= classes[g].count;
    }
    return nullptr;
}

FilterResult Extract(const WorkImage& page, WorkImage& residue, const ExtractSettings& s,
                     Extraction* out) {
    ExtractionSettings settings{s.minPixels,      s.minWidth,  s.minHeight,    s.maxPixels,
                                s.maxWidth,       s.maxHeight, s.matchPercent, s.diffMinPixels,
                                s.noiseMaxPixels, s.flags,     page.width(),   page.height(),
                                nullptr,          0,           false};
    return ExtractSymbols(&page.image, &residue.image, &settings, &out->classes, &out->classCount,
                          &out->instances, &out->instanceCount);
}

Bytes Rebuild(const Extraction& extraction, const WorkImage& residue) {
    uint32_t width = residue.width(), height = residue.height();
    Bytes page((size_t)width * height, 0);
    for (uint32_t i = 0; i < extraction.instanceCount; ++i) {
        const SymbolInstance& instance = extraction.instances[i];
        int32_t w = 0, h = 0;
        const uint8_t* bitmap = extraction.Bitmap((uint32_t)instance.symbolNumber, &w, &h);
        EXPECT_NE(bitmap, nullptr) << "instance " << i << " names no symbol";
        if (bitmap == nullptr) continue;
        EXPECT_EQ(w, instance.width);
        EXPECT_EQ(h, instance.height);
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                int64_t x = (int64_t)instance.x + c, y = (int64_t)instance.y + r;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                page[(size_t)y * width + (size_t)x] ^= bitmap[(size_t)r * w + c];
            }
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) page[(size_t)y * width + x] ^= residue.Black(x, y);
    }
    return page;
}

namespace {

const int8_t kNominalAt0[8] = {3, -1, -3, -1, 2, -2, -2, -2};

// Writes what a builder made and releases it; the builder runs first.
template <class Builder>
FilterResult WriteBuilt(Builder build, uint32_t count, OutputStream* stream) {
    uint8_t* bytes = nullptr;
    FilterResult result = build(&bytes);
    if (result == FR_SUCCESS) result = StreamWriteDirect(bytes, count, stream);
    KernelFree(bytes, __LINE__, L"tests/TextSupport");
    return result;
}

uint64_t Position(const OutputStream& stream) {
    return (uint64_t)KernelFileSeek(stream.file, 0, KERNEL_SEEK_CUR);
}

// An immediate lossless generic region of a 1-black image, template 0,
// through the module's own writer.
FilterResult WriteGenericSegment(OutputStream* stream, const Bytes& ink, uint32_t width,
                                 uint32_t height, uint32_t x, uint32_t y, uint32_t segment) {
    GenericRegionInput input{};
    input.gbTemplate = 0;
    for (int i = 0; i < 8; ++i) input.atBytes[i] = kNominalAt0[i];
    std::vector<uint8_t*> rows(height);
    for (uint32_t r = 0; r < height; ++r)
        rows[r] = const_cast<uint8_t*>(ink.data()) + (size_t)r * width;
    input.image.rows = rows.data();
    input.image.pixels = const_cast<uint8_t*>(ink.data());
    input.image.width = width;
    input.image.height = height;
    input.x = x;
    input.y = y;
    return WriteGenericRegion(&input, stream, segment);
}

// The black bounding box of a working image, cut out with 1 for black.
bool Crop(const WorkImage& image, Bytes* ink, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    uint32_t left = image.width(), top = image.height(), right = 0, bottom = 0;
    for (uint32_t r = 0; r < image.height(); ++r) {
        for (uint32_t c = 0; c < image.width(); ++c) {
            if (!image.Black(c, r)) continue;
            if (c < left) left = c;
            if (r < top) top = r;
            if (c + 1 > right) right = c + 1;
            if (r + 1 > bottom) bottom = r + 1;
        }
    }
    if (right == 0) return false;
    *x = left;
    *y = top;
    *w = right - left;
    *h = bottom - top;
    ink->assign((size_t)*w * *h, 0);
    for (uint32_t r = 0; r < *h; ++r) {
        for (uint32_t c = 0; c < *w; ++c)
            (*ink)[(size_t)r * *w + c] = image.Black(left + c, top + r);
    }
    return true;
}

FilterResult WriteFileHeaderAndPage(OutputStream* stream, const PageRecord& page) {
    FilterResult result =
        WriteBuilt([](uint8_t** out) { return BuildFileHeader(out, FILE_SEQUENTIAL, 1); },
                   kFileHeaderSize, stream);
    if (result != FR_SUCCESS) return result;
    return WriteBuilt([&](uint8_t** out) { return BuildPageInfoSegment(out, &page, 1); },
                      kPageInfoSegmentSize, stream);
}

FilterResult WriteEnd(OutputStream* stream, uint32_t segment) {
    FilterResult result =
        WriteBuilt([&](uint8_t** out) { return BuildEndOfPageSegment(out, segment); },
                   kEndSegmentSize, stream);
    if (result != FR_SUCCESS) return result;
    return WriteBuilt([&](uint8_t** out) { return BuildEndOfFileSegment(out, segment + 1); },
                      kEndSegmentSize, stream);
}

} // namespace

FilterResult WriteTextModeFile(const std::string& path, const WorkImage& page,
                               const ExtractSettings& settings, TextFileSizes* sizes,
                               uint8_t sdTemplate) {
    WorkImage residue(page.width(), page.height());
    if (residue.image.rows == nullptr) return FR_NO_MEMORY;
    Extraction extraction;
    FilterResult result = Extract(page, residue, settings, &extraction);
    if (result != FR_SUCCESS) return result;
    Bytes ink;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    bool hasResidue = Crop(residue, &ink, &x, &y, &w, &h);

    SymbolDictionaryInput dictionary{};
    dictionary.heightClasses = extraction.classes;
    dictionary.heightClassCount = extraction.classCount;
    dictionary.sdTemplate = sdTemplate;
    if (sdTemplate == 0) {
        for (int i = 0; i < 8; ++i) dictionary.atBytes[i] = kNominalAt0[i];
    } else {
        dictionary.atBytes[0] = sdTemplate == 1 ? 3 : 2;
        dictionary.atBytes[1] = -1;
    }
    TextRegionInput text{extraction.instances,
                         extraction.instanceCount,
                         extraction.SymbolCount(),
                         page.width(),
                         page.height(),
                         0,
                         0,
                         0,
                         {0, 0},
                         0,
                         false};
    bool symbols = extraction.classCount != 0;

    OutputStream stream;
    result = StreamOpen(&stream, path.c_str());
    PageRecord record{page.width(),
                      page.height(),
                      300,
                      300,
                      (uint8_t)(symbols ? 4 : 0),
                      (uint8_t)(settings.Lossless() ? 1 : 0),
                      0,
                      false};
    if (result == FR_SUCCESS) result = WriteFileHeaderAndPage(&stream, record);
    uint32_t segment = 2;
    uint64_t mark = result == FR_SUCCESS ? Position(stream) : 0;
    TextFileSizes measured;
    if (result == FR_SUCCESS && symbols) {
        result = WriteSymbolDictionary(&dictionary, &stream, segment);
        if (result == FR_SUCCESS) {
            measured.dictionary = Position(stream) - mark;
            mark += measured.dictionary;
            result = WriteTextRegion(&text, &dictionary, &stream, segment + 1, segment);
        }
        if (result == FR_SUCCESS) {
            measured.text = Position(stream) - mark;
            mark += measured.text;
        }
        segment += 2;
    }
    if (result == FR_SUCCESS && hasResidue) {
        result = WriteGenericSegment(&stream, ink, w, h, x, y, segment++);
        if (result == FR_SUCCESS) measured.residue = Position(stream) - mark;
    }
    if (result == FR_SUCCESS) result = WriteEnd(&stream, segment);
    if (result == FR_SUCCESS) measured.total = Position(stream);
    FilterResult closed = StreamClose(&stream);
    if (result == FR_SUCCESS) result = closed;
    if (sizes != nullptr) *sizes = measured;
    return result;
}

FilterResult WriteTextRegionFile(const std::string& path, uint32_t width, uint32_t height,
                                 const SymbolDictionaryInput& dictionary,
                                 const TextRegionInput& text) {
    OutputStream stream;
    FilterResult result = StreamOpen(&stream, path.c_str());
    PageRecord record{width, height, 300, 300, 4, 1, 0, false};
    if (result == FR_SUCCESS) result = WriteFileHeaderAndPage(&stream, record);
    if (result == FR_SUCCESS) result = WriteSymbolDictionary(&dictionary, &stream, 2);
    if (result == FR_SUCCESS) result = WriteTextRegion(&text, &dictionary, &stream, 3, 2);
    if (result == FR_SUCCESS) result = WriteEnd(&stream, 4);
    FilterResult closed = StreamClose(&stream);
    return result == FR_SUCCESS ? closed : result;
}

FilterResult WriteGenericModeFile(const std::string& path, const WorkImage& page, uint64_t* size) {
    Bytes ink;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    bool inked = Crop(page, &ink, &x, &y, &w, &h);
    OutputStream stream;
    FilterResult result = StreamOpen(&stream, path.c_str());
    PageRecord record{page.width(), page.height(), 300, 300, 0, 1, 0, false};
    if (result == FR_SUCCESS) result = WriteFileHeaderAndPage(&stream, record);
    if (result == FR_SUCCESS && inked) result = WriteGenericSegment(&stream, ink, w, h, x, y, 2);
    if (result == FR_SUCCESS) result = WriteEnd(&stream, inked ? 3 : 2);
    if (result == FR_SUCCESS && size != nullptr) *size = Position(stream);
    FilterResult closed = StreamClose(&stream);
    return result == FR_SUCCESS ? closed : result;
}

bool ReadJbigKit(const std::string& path, HostImage* out, std::string* error) {
    TempDir dir;
    std::string pbm = dir.File("page.pbm");
    CommandResult converted = RunProgram({"jbgtopbm", path, pbm});
    if (converted.status != 0) {
        *error = "jbgtopbm " + path + " failed: " + converted.err;
        return false;
    }
    return ReadPbm(pbm, out, error);
}

RowsOfPage::RowsOfPage(const WorkImage& p)
    : page(&p), row((p.width() + 7) / 8 + kPackedRowPad), rows{p.width(), p.height(), this, Read} {}

FilterResult RowsOfPage::Read(void* context, uint32_t y, const uint8_t** bits) {
    auto* self = static_cast<RowsOfPage*>(context);
    if (self->reads++ == self->failAt) return -77;
    std::fill(self->row.begin(), self->row.end(), 0);
    PackBlackRow(self->page->image.rows[y], self->page->width(), self->row.data());
    *bits = self->row.data();
    return FR_SUCCESS;
}

ExtractionSettings GlyphPageSettings(const WorkImage& page, uint32_t noise, uint32_t diffMin) {
    ExtractionSettings settings{};
    settings.minPixels = 3;
    settings.minWidth = settings.minHeight = 1;
    settings.maxPixels = 90000;
    settings.maxWidth = settings.maxHeight = 50;
    settings.matchPercent = 20;
    settings.noiseMaxPixels = noise;
    settings.diffMinPixels = diffMin;
    settings.width = page.width();
    settings.height = page.height();
    return settings;
}
