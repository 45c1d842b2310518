// jbg2-bench-mmr: the files of bench/compare.sh's MMR rows.
//
//   jbg2-bench-mmr write PAGE.pbm OUT.jb2 OUT.tif
//     codes the page with libtiff's Group 4 encoder and writes the coded
//     bytes twice: as a JBIG2 file of one page holding one immediate lossless
//     generic region with MMR coding (its data length known), and as a
//     one-strip Group 4 TIFF with the same bytes, for libtiff to decode.
//   jbg2-bench-mmr decode-tiff IN.tif OUT.pbm
//     decodes the TIFF's strip with libtiff (TIFFReadEncodedStrip) and
//     writes the page as a PBM: the peer of `jbg2 decode` on the JBIG2 file,
//     doing the same work (read the file, decode, write the PBM).
//
// Both files code 1 as black: the TIFF is min-is-white, and Group 4's white
// runs are 0 pixels as JBIG2's are.
#include "Group4Rows.h"
#include "HostImage.h"
#include "PbmFile.h"
#include "jbg2/Format.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The generic region flags bit that selects MMR coding.
constexpr uint8_t kGenericRegionMmr = 0x01;

void PutBe32(Bytes& b, uint32_t value) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(value >> (24 - 8 * i)));
}

// A segment header with no referred-to segments, on page 1 (0: none).
void PutSegmentHeader(Bytes& b, uint32_t number, uint8_t type, uint8_t page, uint32_t length) {
    PutBe32(b, number);
    b.push_back(type);
    b.push_back(0);
    b.push_back(page);
    PutBe32(b, length);
}

Bytes Jbig2File(const HostImage& page, const Bytes& coded) {
    Bytes b(kJbig2Id, kJbig2Id + sizeof kJbig2Id);
    b.push_back(FILE_SEQUENTIAL);
    PutBe32(b, 1);
    PutSegmentHeader(b, 0, SEGMENT_PAGE_INFORMATION, 1, kPageInformationSize);
    PutBe32(b, page.width);
    PutBe32(b, page.height);
    PutBe32(b, page.xResolution);
    PutBe32(b, page.yResolution);
    b.push_back(PAGE_EVENTUALLY_LOSSLESS);
    b.push_back(0); // no striping
    b.push_back(0);
    PutSegmentHeader(b, 1, SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, 1,
                     (uint32_t)(kRegionInfoSize + 1 + coded.size()));
    PutBe32(b, page.width);
    PutBe32(b, page.height);
    PutBe32(b, 0);
    PutBe32(b, 0);
    b.push_back(COMBINE_OR);
    b.push_back(kGenericRegionMmr);
    b.insert(b.end(), coded.begin(), coded.end());
    PutSegmentHeader(b, 2, SEGMENT_END_OF_PAGE, 1, 0);
    PutSegmentHeader(b, 3, SEGMENT_END_OF_FILE, 0, 0);
    return b;
}

bool WriteBytes(const char* path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)out.flush();
}

bool WriteTiff(const char* path, const HostImage& page, Bytes& coded) {
    TIFF* tiff = TIFFOpen(path, "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    bool written =
        TIFFWriteRawStrip(tiff, 0, coded.data(), (tmsize_t)coded.size()) == (tmsize_t)coded.size();
    TIFFClose(tiff);
    return written;
}

int Write(const char* pagePath, const char* jbig2Path, const char* tiffPath) {
    HostImage page;
    std::string error;
    if (!ReadPbm(pagePath, &page, &error) || page.width == 0 || page.height == 0) {
        std::fprintf(stderr, "jbg2-bench-mmr: %s: %s\n", pagePath,
                     error.empty() ? "an empty page" : error.c_str());
        return 1;
    }
    Bytes pixels((size_t)page.width * page.height);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            pixels[(size_t)y * page.width + x] = page.Get(x, y);
    Bytes coded = Group4CodedBytes(page.width, page.height, pixels);
    if (coded.empty()) {
        std::fprintf(stderr, "jbg2-bench-mmr: libtiff could not code %s\n", pagePath);
        return 1;
    }
    if (!WriteBytes(jbig2Path, Jbig2File(page, coded))) {
        std::fprintf(stderr, "jbg2-bench-mmr: cannot write %s\n", jbig2Path);
        return 1;
    }
    if (!WriteTiff(tiffPath, page, coded)) {
        std::fprintf(stderr, "jbg2-bench-mmr: cannot write %s\n", tiffPath);
        return 1;
    }
    return 0;
}

int DecodeTiff(const char* tiffPath, const char* pagePath) {
    TIFF* tiff = TIFFOpen(tiffPath, "r");
    if (tiff == nullptr) return 1;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    HostImage page;
    if (width == 0 || height == 0 || TIFFNumberOfStrips(tiff) != 1 || !page.Reset(width, height)) {
        std::fprintf(stderr, "jbg2-bench-mmr: %s is not a one-strip page\n", tiffPath);
        TIFFClose(tiff);
        return 1;
    }
    // One strip of packed rows, as many bytes per row as the PBM has.
    tmsize_t size = (tmsize_t)page.bits.size();
    bool decoded = TIFFReadEncodedStrip(tiff, 0, page.bits.data(), size) == size;
    TIFFClose(tiff);
    std::string error;
    if (!decoded) {
        std::fprintf(stderr, "jbg2-bench-mmr: libtiff could not decode %s\n", tiffPath);
        return 1;
    }
    if (!WritePbm(pagePath, page, &error)) {
        std::fprintf(stderr, "jbg2-bench-mmr: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "decode-tiff") == 0) return DecodeTiff(argv[2], argv[3]);
    std::fprintf(stderr, "usage: jbg2-bench-mmr write PAGE.pbm OUT.jb2 OUT.tif\n"
                         "       jbg2-bench-mmr decode-tiff IN.tif OUT.pbm\n");
    return 2;
}
