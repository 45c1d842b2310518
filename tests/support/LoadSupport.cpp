#include "LoadSupport.h"

#include "HostPages.h"
#include "SaveSupport.h"
#include "SegmentWalker.h"
#include "coding/GenericCoding.h"
#include "coding/GenericEncoder.h"
#include "jbg2/Format.h"

#include <cstring>
#include <random>
#include <unistd.h>

Pixels RandomPixels(uint32_t seed, uint32_t width, uint32_t height, int blackPercent,
                    bool rowRuns) {
    std::mt19937 random(seed);
    Pixels image(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        bool repeat = rowRuns && y > 0 && random() % 3 == 0;
        for (uint32_t x = 0; x < width; ++x) {
            image.At(x, y) =
                repeat ? image.At(x, y - 1) : (random() % 100) < (uint32_t)blackPercent;
        }
    }
    return image;
}

Pixels PixelsFromText(std::initializer_list<const char*> rows) {
    Pixels image((uint32_t)strlen(*rows.begin()), (uint32_t)rows.size());
    uint32_t y = 0;
    for (const char* row : rows) {
        for (uint32_t x = 0; x < image.width; ++x) image.At(x, y) = row[x] == '#';
        ++y;
    }
    return image;
}

std::string PixelsText(const Pixels& image) {
    std::string text;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) text += image.At(x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

Pixels PixelsOf(const HostImage& image) {
    Pixels pixels(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) pixels.At(x, y) = image.Get(x, y);
    return pixels;
}

GenericParams NominalGeneric(uint8_t gbTemplate, uint32_t tpgdon) {
    GenericParams params;
    params.gbTemplate = gbTemplate;
    params.tpgdon = tpgdon;
    if (gbTemplate != 0) {
        int8_t a1x = gbTemplate == 1 ? 3 : 2;
        int8_t at[8] = {a1x, -1, 0, 0, 0, 0, 0, 0};
        memcpy(params.at, at, 8);
    }
    return params;
}

Bytes GenericCodedBytes(const Pixels& image, const GenericParams& params, bool endMarker) {
    return EncodeToBytes(
        kGenericContexts,
        [&](MqEncoder* encoder, OutputStream* stream) {
            GenericCodingState state;
            ASSERT_EQ(GenericStateSetup(&state, image.width, image.height, params.gbTemplate,
                                        params.at, params.tpgdon),
                      FR_SUCCESS);
            GenericEncodeRows(&state, encoder, stream, image.data.data(), image.width);
            GenericStateRelease(&state);
        },
        endMarker);
}

Bytes RegionInfoBytes(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t op) {
    ByteWriter w;
    w.Be32(width).Be32(height).Be32(x).Be32(y).U8(op);
    return w.bytes;
}

Bytes GenericRegionData(const Pixels& image, uint32_t x, uint32_t y, uint8_t op,
                        const GenericParams& params, bool endMarker) {
    ByteWriter w;
    w.Raw(RegionInfoBytes(image.width, image.height, x, y, op));
    w.U8((uint32_t)(params.gbTemplate << 1 | (params.tpgdon ? 0x08 : 0)));
    uint32_t atLength = params.gbTemplate == 0 ? 8 : 2;
    for (uint32_t i = 0; i < atLength; ++i) w.U8((uint8_t)params.at[i]);
    w.Raw(GenericCodedBytes(image, params, endMarker));
    return w.bytes;
}

FileBuilder::FileBuilder(bool withHeader) {
    if (withHeader) w.Raw(FileHeaderBytes());
}

FileBuilder& FileBuilder::Segment(uint8_t type, uint32_t page, const Bytes& data) {
    return SegmentWithLength(type, page, (uint32_t)data.size(), data);
}

FileBuilder& FileBuilder::SegmentWithLength(uint8_t type, uint32_t page, uint32_t dataLength,
                                            const Bytes& data) {
    w.Raw(SegmentHeaderBytes(next++, type, page, dataLength)).Raw(data);
    return *this;
}

FileBuilder& FileBuilder::Referring(uint8_t type, uint32_t page,
                                    const std::vector<uint8_t>& referred, const Bytes& data) {
    w.Be32(next++).U8(type).U8((uint32_t)referred.size() << 5);
    for (uint8_t number : referred) w.U8(number);
    w.U8(page).Be32((uint32_t)data.size()).Raw(data);
    return *this;
}

FileBuilder& FileBuilder::PageInfo(uint32_t width, uint32_t height, uint8_t flags, uint32_t page) {
    return Segment(SEGMENT_PAGE_INFORMATION, page, PageInfoData(width, height, 300, 300, flags));
}

FileBuilder& FileBuilder::Generic(const Pixels& image, uint32_t x, uint32_t y, uint8_t op,
                                  const GenericParams& params, uint32_t page) {
    return Segment(SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, page,
                   GenericRegionData(image, x, y, op, params));
}

FileBuilder& FileBuilder::EndOfPage(uint32_t page) {
    return Segment(SEGMENT_END_OF_PAGE, page, {});
}

FileBuilder& FileBuilder::EndOfFile() {
    return Segment(SEGMENT_END_OF_FILE, 1, {});
}

namespace {

uint32_t Be32At(const Bytes& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) return 0;
    return (uint32_t)bytes[offset] << 24 | (uint32_t)bytes[offset + 1] << 16 |
           (uint32_t)bytes[offset + 2] << 8 | bytes[offset + 3];
}

void PutBe32(Bytes* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = (uint8_t)(value >> (24 - 8 * i));
}

// One segment header at offset; false past the end of the bytes.
bool ParseHeader(const Bytes& b, size_t offset, SegmentLocation* s) {
    SegmentHeaderFields header;
    if (!ParseSegmentHeader(b.data(), b.size(), offset, &header)) return false;
    s->start = offset;
    s->number = header.number;
    s->type = header.type;
    s->pageOffset = offset + header.pageOffset;
    s->pageSize = header.pageSize;
    s->lengthOffset = offset + header.lengthOffset;
    s->dataOffset = offset + header.size;
    return true;
}

// The data size of a segment whose data starts at dataOffset.
size_t DataSize(const Bytes& b, const SegmentLocation& s) {
    uint32_t length = Be32At(b, s.lengthOffset);
    if (length != kUnknownDataLength) return length;
    for (size_t i = s.dataOffset + 1; i < b.size(); ++i) {
        if (b[i - 1] == kEndMarker[0] && b[i] == kEndMarker[1]) return i + 1 + 4 - s.dataOffset;
    }
    return b.size() - s.dataOffset;
}

} // namespace

JbigFile ParseJbigFile(const Bytes& bytes) {
    JbigFile file;
    file.bytes = bytes;
    uint8_t flags = bytes.size() > kFileFlagsOffset ? bytes[kFileFlagsOffset] : 0;
    file.headerSize = (flags & FILE_PAGE_COUNT_UNKNOWN) ? kPageCountOffset : kFileHeaderSize;
    size_t pos = file.headerSize;
    SegmentLocation s;
    if (flags & FILE_SEQUENTIAL) {
        while (ParseHeader(bytes, pos, &s)) {
            s.dataSize = DataSize(bytes, s);
            file.segments.push_back(s);
            pos = s.dataOffset + s.dataSize;
        }
        return file;
    }
    // Random access: every header first, up to the end of file segment, then
    // the data in the same order.
    while (ParseHeader(bytes, pos, &s)) {
        s.dataSize = Be32At(bytes, s.lengthOffset);
        file.segments.push_back(s);
        pos = s.dataOffset;
        if (s.type == SEGMENT_END_OF_FILE) break;
    }
    for (SegmentLocation& segment : file.segments) {
        segment.dataOffset = pos;
        pos += segment.dataSize;
    }
    return file;
}

std::vector<size_t> SegmentEnds(const Bytes& bytes) {
    std::vector<size_t> ends;
    for (const SegmentLocation& s : ParseJbigFile(bytes).segments)
        ends.push_back(s.dataOffset + s.dataSize);
    return ends;
}

void SetPageCount(JbigFile* file, uint32_t pages) {
    if (file->headerSize == kPageCountOffset) {
        file->bytes.insert(file->bytes.begin() + kPageCountOffset, 4, 0);
        file->bytes[kFileFlagsOffset] &= (uint8_t)~FILE_PAGE_COUNT_UNKNOWN;
        *file = ParseJbigFile(file->bytes);
    }
    PutBe32(&file->bytes, kPageCountOffset, pages);
}

void SetSegmentNumber(JbigFile* file, size_t index, uint32_t number) {
    PutBe32(&file->bytes, file->segments.at(index).start, number);
    file->segments[index].number = number;
}

void SetSegmentPage(JbigFile* file, size_t index, uint32_t page) {
    const SegmentLocation& s = file->segments.at(index);
    if (s.pageSize == 4) {
        PutBe32(&file->bytes, s.pageOffset, page);
    } else {
        file->bytes[s.pageOffset] = (uint8_t)page;
    }
}

void SetPageHeight(JbigFile* file, uint32_t height) {
    PutBe32(&file->bytes,
            file->segments.at(FindSegment(*file, SEGMENT_PAGE_INFORMATION)).dataOffset + 4, height);
}

void MakeSequential(JbigFile* file) {
    Bytes out(file->bytes.begin(), file->bytes.begin() + (long)file->headerSize);
    out[kFileFlagsOffset] = FILE_SEQUENTIAL | (out[kFileFlagsOffset] & FILE_PAGE_COUNT_UNKNOWN);
    for (const SegmentLocation& s : file->segments) {
        out.insert(out.end(), file->bytes.begin() + (long)s.start,
                   file->bytes.begin() + (long)(s.lengthOffset + kSegmentDataLengthSize));
        out.insert(out.end(), file->bytes.begin() + (long)s.dataOffset,
                   file->bytes.begin() + (long)(s.dataOffset + s.dataSize));
    }
    *file = ParseJbigFile(out);
}

size_t FindSegment(const JbigFile& file, uint8_t type) {
    for (size_t i = 0; i < file.segments.size(); ++i) {
        if (file.segments[i].type == type) return i;
    }
    ADD_FAILURE() << "no segment of type " << (int)type;
    return 0;
}

namespace {

int32_t CaptureRow(uint32_t firstValue, ToolkitBitmap* bitmap, const uint8_t* row,
                   uint32_t rowFlags, uint32_t rowIndex, uint32_t rowCount, uint32_t lastValue) {
    auto* capture = static_cast<CapturedLoad*>(bitmap->owner);
    capture->rows.emplace_back(row, row + capture->rowBytes);
    capture->rowFlags.push_back(rowFlags);
    capture->rowIndexes.push_back(rowIndex);
    capture->rowCounts.push_back(rowCount);
    capture->firstValues.push_back(firstValue);
    capture->lastValues.push_back(lastValue);
    capture->allocationCalls.push_back(KernelTestAllocationCalls());
    if (capture->failAt >= 0 && (int)capture->rows.size() > capture->failAt)
        return capture->failWith;
    return FR_SUCCESS;
}

} // namespace

CapturedLoad LoadCaptured(const std::string& path, uint32_t rowBytes, int failAt, int32_t failWith,
                          int tolerant) {
    CapturedLoad capture;
    capture.rowBytes = rowBytes;
    capture.failAt = failAt;
    capture.failWith = failWith;
    capture.bitmap.owner = &capture;
    LoadSettings settings{};
    settings.flags = tolerant == 1 ? LOAD_TOLERATE_SYMBOL_RANGE : 0;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &capture.bitmap;
    request.rowCallback = CaptureRow;
    request.callbackFirstValue = 0x11223344;
    request.callbackLastValue = 0x55667788;
    request.settings = tolerant == -1 ? nullptr : &settings;
    capture.result = Module().load(&request);
    capture.bitmap.owner = nullptr;
    return capture;
}

int32_t LoadImage(const std::string& path, HostImage* image, bool tolerant) {
    HostLoadOptions options;
    options.tolerant = tolerant;
    return HostLoad(Module(), path, options, image);
}

int32_t LoadBytes(const TempDir& dir, const Bytes& bytes, HostImage* image, bool tolerant) {
    std::string path = dir.File("load.jb2");
    WriteFileBytes(path, bytes);
    return LoadImage(path, image, tolerant);
}

std::string RasterSha256(const HostImage& image) {
    Bytes bits = image.bits;
    if (image.width & 7) {
        uint8_t mask = (uint8_t)(0xFF00 >> (image.width & 7));
        for (uint32_t y = 0; y < image.height; ++y)
            bits[y * image.stride + image.stride - 1] &= mask;
    }
    return Sha256Hex(bits.data(), bits.size());
}

bool ModuleLoadsPages() {
    static const bool loads = [] {
        TempDir dir;
        std::string path = dir.File("one-page.jb2");
        Pixels pixels = RandomPixels(1, 16, 8, 30);
        WriteFileBytes(
            path,
            FileBuilder().PageInfo(16, 8).Generic(pixels, 0, 0).EndOfPage().EndOfFile().bytes());
        HostImage image;
        return HostLoadPage(Module(), HostPageSource{path, "", 0}, 0, HostLoadOptions{}, &image,
                            nullptr) != FR_UNSUPPORTED;
    }();
    return loads;
}

void ComposeModel(Pixels* page, const Pixels& region, uint32_t x, uint32_t y, uint8_t op) {
    for (uint32_t r = 0; r < region.height; ++r) {
        for (uint32_t c = 0; c < region.width; ++c) {
            if (x + c >= page->width || y + r >= page->height) continue;
            uint8_t& old = page->At(x + c, y + r);
            uint8_t bit = region.At(c, r);
            const uint8_t results[5] = {(uint8_t)(old | bit), (uint8_t)(old & bit),
                                        (uint8_t)(old ^ bit), (uint8_t)(old ^ bit ^ 1), bit};
            old = results[op];
        }
    }
}

void ExpectDecodesTo(const TempDir& dir, const Bytes& file, const Pixels& page, bool peer) {
    HostImage image;
    ASSERT_EQ(LoadBytes(dir, file, &image), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == page) << PixelsText(PixelsOf(image)) << "\nexpected\n"
                                         << PixelsText(page);
    if (!peer) return;
    if (access("/usr/bin/jbig2dec", X_OK) != 0) {
        printf("jbig2dec is not installed: the independent decoding is skipped\n");
        return;
    }
    std::string in = dir.File("peer.jb2");
    WriteFileBytes(in, file);
    HostImage peerImage;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(in, false, &peerImage, &error)) << error;
    EXPECT_TRUE(PixelsOf(peerImage) == page) << "through jbig2dec";
}

uint64_t ExpectEachAllocationFailureReleased(const std::function<int32_t(HostImage*)>& load,
                                             const Pixels& page) {
    bool succeeded = false;
    uint64_t n = 1;
    for (; n < 400 && !succeeded; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        KernelTestReset();
        KernelTestFailAllocation(n);
        HostImage image;
        int32_t result = load(&image);
        KernelTestReset();
        succeeded = result == FR_SUCCESS;
        if (succeeded)
            EXPECT_TRUE(PixelsOf(image) == page);
        else
            EXPECT_EQ(result, FR_NO_MEMORY);
        image = HostImage{};
        EXPECT_EQ(KernelLiveBlocks(), 0u);
    }
    EXPECT_TRUE(succeeded);
    return n;
}
