#include "SaveSupport.h"

#include "HostLoad.h"
#include "KernelTesting.h"
#include "PbmFile.h"
#include "SegmentWalker.h"
#include "base/Types.h"
#include "jbg2/Format.h"

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/wait.h>

bool DecodeWithJbig2dec(const std::string& path, bool embedded, HostImage* page,
                        std::string* error) {
    TempDir dir;
    std::string out = dir.File("page.pbm");
    std::vector<std::string> command = {"jbig2dec", "-q", "-t", "pbm", "-o", out};
    if (embedded) command.push_back("-e");
    command.push_back(path);
    int status = RunProgram(command).status;
    if (status != 0) {
        *error = "jbig2dec exit status " + std::to_string(status);
        return false;
    }
    return ReadPbm(out, page, error);
}

bool DecodeWithModule(const std::string& path, bool embedded, HostImage* page, std::string* error) {
    std::string load = path;
    TempDir dir;
    if (embedded) {
        // The loader reads whole files: give the segments a file header, and
        // an end of file in case they stop without one (numbered past any
        // segment a save writes).
        load = dir.File("whole.jb2");
        Bytes whole = FileHeaderBytes();
        Bytes segments = ReadFileBytes(path);
        whole.insert(whole.end(), segments.begin(), segments.end());
        Bytes end = SegmentHeaderBytes(1000000, SEGMENT_END_OF_FILE, 0, 0);
        whole.insert(whole.end(), end.begin(), end.end());
        WriteFileBytes(load, whole);
    }
    int32_t result = HostLoad(Module(), load, HostLoadOptions{}, page);
    if (result == FR_SUCCESS) return true;
    *error = DescribeResult(result);
    return false;
}

const std::vector<NamedDecoder>& SaveDecoders() {
    static const std::vector<NamedDecoder> decoders = {
        {"jbig2dec", DecodeWithJbig2dec},
        {"fltLoad", DecodeWithModule},
    };
    return decoders;
}

Bytes SaveAndCheck(const HostImage& image, const HostSaveOptions& options,
                   const HostImage* expected) {
    TempDir dir;
    std::string path = dir.File("saved.jb2");
    std::string error;
    int32_t result = HostSave(Module(), image, path, options, &error);
    EXPECT_EQ(result, FR_SUCCESS) << DescribeResult(result) << " " << error;
    if (result != FR_SUCCESS) return Bytes();
    bool embedded = (options.flagWord & SAVE_NO_FILE_HEADER) != 0;
    for (const NamedDecoder& decoder : SaveDecoders()) {
        HostImage page;
        if (!decoder.decode(path, embedded, &page, &error)) {
            ADD_FAILURE() << decoder.name << " cannot read the file: " << error;
            continue;
        }
        EXPECT_TRUE(page.SamePixels(expected ? *expected : image))
            << decoder.name << " reads other pixels (" << page.width << "x" << page.height
            << " decoded, " << image.width << "x" << image.height << " saved)";
    }
    return ReadFileBytes(path);
}

std::vector<SegmentInfo> WalkSegments(const Bytes& file, bool hasFileHeader) {
    std::vector<SegmentInfo> segments;
    size_t pos = hasFileHeader ? kFileHeaderSize : 0;
    while (pos < file.size()) {
        SegmentHeaderFields header;
        if (!ParseSegmentHeader(file.data(), file.size(), pos, &header)) {
            ADD_FAILURE() << "a segment header is cut short at " << pos;
            break;
        }
        SegmentInfo segment{};
        segment.number = header.number;
        segment.type = header.type;
        segment.dataLength = header.dataLength;
        segment.dataOffset = pos + (size_t)header.size;
        segments.push_back(segment);
        if (file.size() - segment.dataOffset < segment.dataLength) {
            ADD_FAILURE() << "segment " << segment.number << " claims " << segment.dataLength
                          << " bytes, " << file.size() - segment.dataOffset << " follow";
            break;
        }
        pos = segment.dataOffset + segment.dataLength;
    }
    return segments;
}

std::pair<uint32_t, uint32_t> SymbolsAndInstances(const Bytes& file, bool hasFileHeader) {
    uint32_t symbols = 0, instances = 0;
    for (const SegmentInfo& segment : WalkSegments(file, hasFileHeader)) {
        const uint8_t* data = file.data() + segment.dataOffset;
        if (segment.type == SEGMENT_SYMBOL_DICTIONARY && segment.dataLength >= 12) {
            uint32_t sdTemplate = data[0] >> 2 & 3; // bits 10-11 of the flags
            symbols = LoadBe32(data + 2 + (sdTemplate == 0 ? 8 : 2));
        }
        if (segment.type == SEGMENT_IMMEDIATE_TEXT && segment.dataLength >= 23) {
            // SBREFINE with template 0 puts its AT pixels before the count.
            uint32_t flags = (uint32_t)data[17] << 8 | data[18];
            bool refinementAt = (flags & 0x0002) != 0 && (flags & 0x8000) == 0;
            instances = LoadBe32(data + 19 + (refinementAt ? 4 : 0));
        }
    }
    return {symbols, instances};
}

HostImage MakeImage(uint32_t width, uint32_t height,
                    const std::function<bool(uint32_t x, uint32_t y)>& black) {
    HostImage image;
    EXPECT_TRUE(image.Reset(width, height));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.Set(x, y, black(x, y));
    return image;
}

HostImage RandomImage(uint32_t seed, uint32_t width, uint32_t height, int blackPercent) {
    std::mt19937 random(seed);
    return MakeImage(width, height,
                     [&](uint32_t, uint32_t) { return (int)(random() % 100) < blackPercent; });
}

size_t FilesIn(const std::string& directory) {
    return (size_t)std::distance(std::filesystem::directory_iterator(directory),
                                 std::filesystem::directory_iterator());
}

const Bytes kOldFile(3000, 0x77);

uint64_t FailEveryAllocation(const HostImage& image, const HostSaveOptions& options, Bytes* saved) {
    TempDir dir;
    std::string path = dir.File("target.jb2");
    uint64_t n = 1;
    for (;; ++n) {
        WriteFileBytes(path, kOldFile);
        KernelTestFailAllocation(n);
        int32_t result = HostSave(Module(), image, path, options);
        uint64_t calls = KernelTestAllocationCalls();
        KernelTestReset();
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
        EXPECT_EQ(FilesIn(dir.path()), 1u) << "allocation " << n;
        if (calls < n) {
            EXPECT_EQ(result, FR_SUCCESS) << "no allocation left to fail";
            break;
        }
        EXPECT_EQ(result, FR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(ReadFileBytes(path), kOldFile) << "allocation " << n;
        if (::testing::Test::HasFailure()) break;
    }
    HostImage page;
    std::string error;
    EXPECT_TRUE(DecodeWithJbig2dec(path, false, &page, &error)) << error;
    if (saved != nullptr) *saved = ReadFileBytes(path);
    return n - 1;
}

HostSaveOptions LosslessText() {
    HostSaveOptions options;
    options.flagWord = SAVE_TEXT_MODE;
    options.minPixels = 3;
    options.maxPixels = 90000;
    options.maxWidth = options.maxHeight = 300;
    options.matchPercent = 10;
    return options;
}
