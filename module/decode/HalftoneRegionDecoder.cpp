// Halftone region data: the region information, flags (bit 0 HMMR, bits 1-2
// HTEMPLATE, bit 3 HENABLESKIP, bits 4-6 HCOMBOP, bit 7 HDEFPIXEL), the grid
// (HGW x HGH points from (HGX, HGY), stepped by the vector (HRX, HRY), all in
// 1/256 pixel), then the gray-scale image: HBPP bit planes of HGW x HGH,
// most significant first, Gray-coded.
//
// Grid point (mg, ng) (row mg, column ng) has its pattern's top-left corner
// at x = (HGX + mg * HRY + ng * HRX) >> 8, y = (HGY + mg * HRX - ng * HRY) >> 8:
// the columns run along (HRX, -HRY), the rows along (HRY, HRX).
//
// The planes are decoded into one byte per point, one plane at a time: the
// running Gray-decoded plane (plane j XOR the decoded plane j + 1) is kept
// and its bits gathered into each point's gray value, so memory is a few
// bytes per point whatever the number of planes.
#include "decode/HalftoneRegionDecoder.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "coding/GenericDecoder.h"
#include "coding/MmrDecoder.h"
#include "coding/MqDecoder.h"
#include "decode/Composition.h"
#include "decode/RegionInfo.h"
#include "decode/SymbolPlacement.h"
#include "jbg2/Format.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/HalftoneRegionDecoder";

// The fields after the region information: flags, HGW, HGH, HGX, HGY, HRX, HRY.
constexpr uint32_t kHalftoneFieldsSize = 1 + 4 + 4 + 4 + 4 + 2 + 2;
// Bytes per grid point: its plane byte, its Gray-decoded byte, its skip
// byte and its 32-bit gray value.
constexpr uint64_t kBytesPerPoint = 7;
// The bytes of one band of the region drawn onto the page.
constexpr uint32_t kBandBytes = 1u << 20;

namespace {

struct HalftoneParams {
    RegionInfo info;
    bool mmr;
    uint8_t hTemplate;
    bool enableSkip;
    uint8_t combinationOperator; // HCOMBOP, for the patterns inside the region
    uint8_t defaultPixel;
    uint32_t gridWidth, gridHeight; // HGW, HGH
    int32_t gridX, gridY;           // HGX, HGY
    uint16_t vectorX, vectorY;      // HRX, HRY
};

// The working grid: every block gridWidth * gridHeight entries.
struct GrayGrid {
    uint8_t* plane;
    uint8_t* decoded;
    uint8_t* skip;
    uint32_t* gray;
};

} // namespace

static FilterResult ReadHalftoneParams(int32_t file, HalftoneParams* params, uint32_t* bytesRead) {
    FilterResult result = ReadRegionInfo(file, &params->info, bytesRead);
    if (result != FR_SUCCESS) return result;
    uint8_t fields[kHalftoneFieldsSize];
    result = ReadExact(file, fields, kHalftoneFieldsSize);
    if (result != FR_SUCCESS) return result;
    *bytesRead += kHalftoneFieldsSize;
    uint8_t flags = fields[0];
    params->mmr = (flags & 0x01) != 0;
    params->hTemplate = (flags >> 1) & 3;
    params->enableSkip = (flags & 0x08) != 0;
    params->combinationOperator = (flags >> 4) & 7;
    params->defaultPixel = flags >> 7;
    if (params->combinationOperator > COMBINE_REPLACE) return FR_INVALID_FORMAT;
    params->gridWidth = LoadBe32(fields + 1);
    params->gridHeight = LoadBe32(fields + 5);
    params->gridX = (int32_t)LoadBe32(fields + 9);
    params->gridY = (int32_t)LoadBe32(fields + 13);
    params->vectorX = (uint16_t)(fields[17] << 8 | fields[18]);
    params->vectorY = (uint16_t)(fields[19] << 8 | fields[20]);
    return FR_SUCCESS;
}

// The top-left corner of grid point (mg, ng)'s pattern in the region.
static inline void GridPoint(const HalftoneParams& params, uint64_t mg, uint64_t ng, int64_t* x,
                             int64_t* y) {
    int64_t m = (int64_t)mg, n = (int64_t)ng;
    *x = ((int64_t)params.gridX + m * params.vectorY + n * params.vectorX) >> 8;
    *y = ((int64_t)params.gridY + m * params.vectorX - n * params.vectorY) >> 8;
}

// Walks the grid row by row, each point's pattern corner (x, y) in the
// region computed by adding the step vector: visit(mg, ng, x, y) for each.
template <class Visit>
static inline void WalkGridRow(const HalftoneParams& params, uint32_t mg, Visit&& visit) {
    int64_t fx = (int64_t)params.gridX + (int64_t)mg * params.vectorY;
    int64_t fy = (int64_t)params.gridY + (int64_t)mg * params.vectorX;
    for (uint32_t ng = 0; ng < params.gridWidth; ++ng) {
        visit(ng, fx >> 8, fy >> 8);
        fx += params.vectorX;
        fy -= params.vectorY;
    }
}

// Marks the points whose pattern lies wholly outside the region; returns
// how many there are.
static uint64_t MarkSkippedPoints(const HalftoneParams& params, uint32_t patternWidth,
                                  uint32_t patternHeight, uint8_t* skip) {
    int64_t width = params.info.width, height = params.info.height;
    uint64_t skipped = 0;
    for (uint32_t mg = 0; mg < params.gridHeight; ++mg) {
        uint8_t* row = skip + (size_t)mg * params.gridWidth;
        WalkGridRow(params, mg, [&](uint32_t ng, int64_t x, int64_t y) {
            bool outside =
                x + patternWidth <= 0 || x >= width || y + patternHeight <= 0 || y >= height;
            row[ng] = outside;
            skipped += outside;
        });
    }
    return skipped;
}

// Folds the plane just decoded (bit j) into the Gray-decoded plane and the
// gray values.
static void GatherPlane(GrayGrid* grid, size_t points, uint32_t j) {
    for (size_t i = 0; i < points; ++i) {
        grid->decoded[i] ^= grid->plane[i];
        grid->gray[i] |= (uint32_t)grid->decoded[i] << j;
    }
}

// The planes by generic decoding, one MQ decoder and context store for all.
static FilterResult DecodePlanesGeneric(int32_t file, uint32_t dataLength, uint32_t bytesRead,
                                        const HalftoneParams& params, uint32_t planes,
                                        GrayGrid* grid) {
    const int8_t* nominal = GenericNominalAt(params.hTemplate);
    int8_t at[8] = {};
    for (uint32_t i = 0; i < 2 * GenericAtCount(params.hTemplate); ++i) at[i] = nominal[i];
    uint32_t width = params.gridWidth, height = params.gridHeight;
    MqDecoder decoder{};
    decoder.bytesRead = bytesRead;
    GenericRegionDecoder generic{};
    FilterResult result = GenericDecoderSetup(&generic, &decoder, width, height, params.hTemplate,
                                              at, 0, kGenericContexts);
    if (result == FR_SUCCESS && params.enableSkip)
        result = GenericStateSetSkip(&generic.state, grid->skip, width);
    if (result == FR_SUCCESS) {
        MqDecoderSetDataLimit(&decoder, dataLength);
        result = MqDecoderInit(&decoder, kGenericContexts, file);
    }
    for (uint32_t j = planes; result == FR_SUCCESS && j-- > 0;) {
        if (j != planes - 1) result = GenericDecoderRestart(&generic, width, height);
        if (result == FR_SUCCESS) result = GenericDecodeRows(&generic, grid->plane, width, file);
        if (result == FR_SUCCESS) GatherPlane(grid, (size_t)width * height, j);
    }
    GenericDecoderRelease(&generic);
    return result;
}

// The planes by MMR decoding of the rest of the data, each plane's coding
// ending with an end of facsimile block; rows a plane leaves out are white.
static FilterResult DecodePlanesMmr(int32_t file, uint32_t codedLength,
                                    const HalftoneParams& params, uint32_t planes, GrayGrid* grid) {
    uint8_t* coded = (uint8_t*)JBG2_ALLOC_UNCLEARED(codedLength, 1);
    if (coded == nullptr) return FR_NO_MEMORY;
    FilterResult result = ReadExact(file, coded, codedLength);
    uint32_t width = params.gridWidth, height = params.gridHeight;
    size_t points = (size_t)width * height, offset = 0;
    for (uint32_t j = planes; result == FR_SUCCESS && j-- > 0;) {
        KernelFill(grid->plane, 0, points);
        MmrDecodeStatus status{};
        result = MmrDecodeRows(coded + offset, codedLength - offset, width, height, grid->plane,
                               width, &status);
        if (result != FR_SUCCESS) break;
        offset += status.bytesConsumed < codedLength - offset ? status.bytesConsumed
                                                              : codedLength - offset;
        GatherPlane(grid, points, j);
    }
    JBG2_FREE(coded);
    return result;
}

// Draws pattern `index` with its top-left corner at (x, y) of a band of
// `height` rows of the region, clipped to it, with the operator.
static void DrawPattern(ByteImage* band, uint32_t height, const PatternDictionary* patterns,
                        uint32_t index, int64_t x, int64_t y, uint8_t op) {
    int64_t width = band->width;
    int64_t first = x < 0 ? -x : 0;
    int64_t last = width - x < patterns->width ? width - x : patterns->width;
    if (first >= last) return;
    size_t count = (size_t)(last - first);
    for (uint32_t r = 0; r < patterns->height; ++r) {
        int64_t row = y + r;
        if (row < 0) continue;
        if (row >= height) break;
        uint8_t* to = band->rows[row] + (x + first);
        const uint8_t* from =
            patterns->bitmap.rows[r] + (size_t)index * patterns->width + (size_t)first;
        switch (op) {
        case COMBINE_OR:
            for (size_t c = 0; c < count; ++c) to[c] |= from[c];
            break;
        case COMBINE_AND:
            for (size_t c = 0; c < count; ++c) to[c] &= from[c];
            break;
        case COMBINE_XOR:
            for (size_t c = 0; c < count; ++c) to[c] ^= from[c];
            break;
        case COMBINE_XNOR:
            for (size_t c = 0; c < count; ++c) to[c] = (uint8_t)(1 ^ to[c] ^ from[c]);
            break;
        default:
            KernelCopy(to, from, count);
            break;
        }
    }
}

// The rows of the region that grid row mg's patterns can reach, from
// topmost to bottom (the corners move linearly along the row).
static void GridRowReach(const HalftoneParams& params, uint32_t mg, uint32_t patternHeight,
                         int64_t* top, int64_t* bottom) {
    int64_t first, last, x;
    GridPoint(params, mg, 0, &x, &first);
    GridPoint(params, mg, params.gridWidth - 1, &x, &last);
    *top = first < last ? first : last;
    *bottom = (first < last ? last : first) + patternHeight;
}

// Draws, into a band of `height` rows from region row `top`, the pattern of
// every grid point that reaches it, in grid order; grid rows that cannot
// reach the band are passed over whole.
static void DrawGrid(const HalftoneParams& params, const PatternDictionary* patterns,
                     const GrayGrid& grid, ByteImage* band, uint32_t top, uint32_t height) {
    for (uint32_t mg = 0; mg < params.gridHeight; ++mg) {
        int64_t reachTop, reachBottom;
        GridRowReach(params, mg, patterns->height, &reachTop, &reachBottom);
        if (reachTop >= (int64_t)top + height || reachBottom <= (int64_t)top) continue;
        const uint32_t* gray = grid.gray + (size_t)mg * params.gridWidth;
        WalkGridRow(params, mg, [&](uint32_t ng, int64_t x, int64_t y) {
            y -= top;
            if (y >= height || y + patterns->height <= 0) return;
            DrawPattern(band, height, patterns, gray[ng], x, y, params.combinationOperator);
        });
    }
}

// Packs every pattern once, one bit per pixel, into *bits (a kernel block
// the caller frees), pattern i at i * stride * height bytes.
static FilterResult PackPatterns(const PatternDictionary* patterns, const PageImage* page,
                                 LoadWork* work, uint8_t** bits) {
    uint64_t stride = ((uint64_t)patterns->width + 7) / 8;
    uint64_t each = stride * patterns->height;
    uint64_t bytes = each * patterns->count + kPackedSymbolSlack;
    FilterResult result = ChargeLoadWork(work, page, bytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    if (bytes > kMaxBlockBytes) return FR_NO_MEMORY;
    *bits = (uint8_t*)JBG2_ALLOC((size_t)bytes, 1);
    if (*bits == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < patterns->count; ++i) {
        uint8_t* to = *bits + (size_t)(i * each);
        for (uint32_t r = 0; r < patterns->height; ++r, to += stride) {
            const uint8_t* from = patterns->bitmap.rows[r] + (size_t)i * patterns->width;
            for (uint32_t c = 0; c < patterns->width; ++c)
                to[c >> 3] |= (uint8_t)(from[c] << (7 - (c & 7)));
        }
    }
    return FR_SUCCESS;
}

// Patterns of at most kWordPatternWidth columns are drawn a row at a time
// as one 64-bit word: the row's pixels shifted to their bit offset within
// the page row's byte take at most 64 bits.
constexpr uint32_t kWordPatternWidth = 57;

// Each pattern row as a word, first pixel in bit 63, pattern i's rows at
// i * height (a kernel block the caller frees).
static FilterResult PackPatternWords(const PatternDictionary* patterns, const PageImage* page,
                                     LoadWork* work, uint64_t** words) {
    uint64_t count = (uint64_t)patterns->count * patterns->height;
    FilterResult result = ChargeLoadWork(work, page, count * 8 / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    if (count > kMaxBlockBytes / 8) return FR_NO_MEMORY;
    *words = (uint64_t*)JBG2_ALLOC((size_t)count, 8);
    if (*words == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < patterns->count; ++i) {
        for (uint32_t r = 0; r < patterns->height; ++r) {
            const uint8_t* from = patterns->bitmap.rows[r] + (size_t)i * patterns->width;
            uint64_t word = 0;
            for (uint32_t c = 0; c < patterns->width; ++c) word |= (uint64_t)from[c] << (63 - c);
            (*words)[(size_t)i * patterns->height + r] = word;
        }
    }
    return FR_SUCCESS;
}

// Combines rows of a pattern of word rows (visible columns only, shifted to
// their bit offset) into page rows `to` from byte `byte`. Page rows hold at
// least 7 bytes past their last pixel, so each row is read and written as 8
// bytes from the byte of its first pixel; the bits outside the pattern's
// visible columns are 0 and change nothing.
template <uint8_t Operator>
static inline void CombineWordRows(uint8_t* const* to, size_t byte, const uint64_t* rows,
                                   uint32_t count, uint32_t dropped, uint64_t mask,
                                   uint32_t offset) {
    for (uint32_t r = 0; r < count; ++r) {
        uint64_t bits = ((rows[r] << dropped) & mask) >> offset;
        uint8_t* at = to[r] + byte;
        uint64_t word;
        memcpy(&word, at, 8);
        word = __builtin_bswap64(word);
        word = Operator == COMBINE_XOR ? word ^ bits : word | bits;
        word = __builtin_bswap64(word);
        memcpy(at, &word, 8);
    }
}

// Combines a pattern of word rows with its corner at region (x, y) into the
// page, clipped to the target, which the caller has checked it reaches.
template <uint8_t Operator>
static inline void CombinePatternWords(const PageTarget& target, uint8_t* const* pageRows,
                                       const uint64_t* rows, uint32_t patternWidth,
                                       uint32_t patternHeight, int64_t x, int64_t y) {
    if (x >= 0 && x + patternWidth <= (int64_t)target.width && y >= 0 &&
        y + patternHeight <= (int64_t)target.height) {
        // Wholly inside: every column and row.
        uint64_t pageX = target.x + (uint64_t)x;
        CombineWordRows<Operator>(pageRows + target.y + y, (size_t)(pageX >> 3), rows,
                                  patternHeight, 0, ~0ull, (uint32_t)(pageX & 7));
        return;
    }
    int64_t first = x < 0 ? 0 : x;
    int64_t end = x + patternWidth < (int64_t)target.width ? x + patternWidth : target.width;
    uint32_t count = (uint32_t)(end - first), dropped = (uint32_t)(first - x);
    uint64_t pageX = target.x + (uint64_t)first;
    int64_t r0 = y < 0 ? -y : 0;
    int64_t r1 = (int64_t)target.height - y < patternHeight ? (int64_t)target.height - y
                                                            : (int64_t)patternHeight;
    CombineWordRows<Operator>(pageRows + target.y + (y + r0), (size_t)(pageX >> 3), rows + r0,
                              (uint32_t)(r1 - r0), dropped, ~0ull << (64 - count),
                              (uint32_t)(pageX & 7));
}

// Draws every pattern straight into the page's packed rows, clipped to the
// region's visible part, visibleWidth x height (see ChooseDirectPlacement),
// in grid order.
static FilterResult DrawOntoPage(PageImage* page, const HalftoneParams& params,
                                 const PatternDictionary* patterns, const GrayGrid& grid,
                                 uint32_t visibleWidth, uint32_t height, bool invert,
                                 LoadWork* work) {
    bool words = patterns->width <= kWordPatternWidth;
    uint8_t* bits = nullptr;
    uint64_t* wordRows = nullptr;
    FilterResult result = words ? PackPatternWords(patterns, page, work, &wordRows)
                                : PackPatterns(patterns, page, work, &bits);
    if (result != FR_SUCCESS) return result;
    PageTarget target{page, params.info.x, params.info.y, visibleWidth, height};
    if (invert) InvertPageRect(page, target.x, target.y, target.width, target.height);
    page->pristine = 0;
    uint32_t stride = (patterns->width + 7) / 8;
    size_t each = (size_t)stride * patterns->height;
    int64_t width = visibleWidth, pw = patterns->width, ph = patterns->height;
    bool isXor = params.combinationOperator == COMBINE_XOR;
    uint8_t* const* pageRows = page->rows;
    for (uint32_t mg = 0; mg < params.gridHeight; ++mg) {
        int64_t reachTop, reachBottom;
        GridRowReach(params, mg, patterns->height, &reachTop, &reachBottom);
        if (reachTop >= (int64_t)height || reachBottom <= 0) continue;
        const uint32_t* gray = grid.gray + (size_t)mg * params.gridWidth;
        WalkGridRow(params, mg, [&](uint32_t ng, int64_t x, int64_t y) {
            // Only corners that reach the visible part go on: their
            // coordinates then fit the placement's 32-bit wrapping ones.
            if (x >= width || x + pw <= 0 || y >= (int64_t)height || y + ph <= 0) return;
            if (words) {
                const uint64_t* rows = wordRows + (size_t)gray[ng] * patterns->height;
                if (isXor)
                    CombinePatternWords<COMBINE_XOR>(target, pageRows, rows, patterns->width,
                                                     patterns->height, x, y);
                else
                    CombinePatternWords<COMBINE_OR>(target, pageRows, rows, patterns->width,
                                                    patterns->height, x, y);
                return;
            }
            PackedSymbol packed{bits + gray[ng] * each, patterns->width, patterns->height, stride};
            PlaceSymbolOnPage(&target, &packed, (uint32_t)x, (uint32_t)y, false, CORNER_TOPLEFT,
                              params.combinationOperator);
        });
    }
    if (bits != nullptr) JBG2_FREE(bits);
    if (wordRows != nullptr) JBG2_FREE(wordRows);
    return FR_SUCCESS;
}

// A gray value past the last pattern names no pattern: FR_INVALID_FORMAT.
static FilterResult CheckGrayValues(const GrayGrid& grid, size_t points, uint32_t patternCount) {
    for (size_t i = 0; i < points; ++i)
        if (grid.gray[i] >= patternCount) return FR_INVALID_FORMAT;
    return FR_SUCCESS;
}

// The region's first `height` rows, drawn band by band: each band is filled
// with the default pixel, gets the patterns that reach it and is composed
// onto the page; with keep set, one band of the whole region goes to *keep.
static FilterResult DrawRegion(PageImage* page, const HalftoneParams& params,
                               const PatternDictionary* patterns, const GrayGrid& grid,
                               uint32_t height, uint32_t bandRows, ByteImage* keep) {
    ByteImage band{};
    uint32_t width = params.info.width;
    FilterResult result = ByteImageAllocate(&band, width, bandRows, params.defaultPixel);
    for (uint32_t top = 0; result == FR_SUCCESS && top < height; top += bandRows) {
        uint32_t rows = height - top < bandRows ? height - top : bandRows;
        if (top != 0)
            for (uint32_t r = 0; r < rows; ++r)
                KernelFill(band.rows[r], params.defaultPixel, width);
        DrawGrid(params, patterns, grid, &band, top, rows);
        if (keep == nullptr) {
            ComposeRegion(page, band.rows, params.info.x, params.info.y + top, width, rows,
                          params.info.combinationOperator);
        }
    }
    if (result == FR_SUCCESS && keep != nullptr) {
        *keep = band;
        band = ByteImage{};
    }
    ByteImageRelease(&band);
    return result;
}

// The work of the region: the pixels drawn, the grid's points visited for
// each band, the planes' pixels and working bytes, the decoder's set-up and
// the pattern pixels drawn (saturating: a total past any budget stays past
// it).
static uint64_t HalftoneWork(const HalftoneParams& params, const PatternDictionary* patterns,
                             uint32_t planes, uint32_t height, uint32_t bands) {
    uint64_t points = (uint64_t)params.gridWidth * params.gridHeight;
    uint64_t area = (uint64_t)patterns->width * patterns->height, drawn = 0, decoded = 0;
    uint64_t visited = 0;
    uint64_t setup = kGenericContexts + kGenericRowBuffers * (uint64_t)params.gridWidth;
    uint64_t total = (uint64_t)params.info.width * height + setup / kWorkBytesPerUnit;
    if (__builtin_mul_overflow(points, area, &drawn) ||
        __builtin_mul_overflow(points, (uint64_t)planes + 1, &decoded) ||
        __builtin_mul_overflow(points, (uint64_t)bands, &visited) ||
        __builtin_add_overflow(total, drawn, &total) ||
        __builtin_add_overflow(total, decoded, &total) ||
        __builtin_add_overflow(total, visited, &total))
        return UINT64_MAX;
    return total;
}

static void ReleaseGrid(GrayGrid* grid) {
    uint8_t* blocks[] = {grid->plane, grid->decoded, grid->skip, (uint8_t*)grid->gray};
    for (uint8_t* block : blocks)
        if (block != nullptr) JBG2_FREE(block);
    *grid = GrayGrid{};
}

static FilterResult AllocateGrid(GrayGrid* grid, size_t points) {
    grid->plane = (uint8_t*)JBG2_ALLOC(points, 1);
    grid->decoded = (uint8_t*)JBG2_ALLOC(points, 1);
    grid->skip = (uint8_t*)JBG2_ALLOC(points, 1);
    grid->gray = (uint32_t*)JBG2_ALLOC(points, sizeof(uint32_t));
    bool ok = grid->plane && grid->decoded && grid->skip && grid->gray;
    return ok ? FR_SUCCESS : FR_NO_MEMORY;
}

FilterResult DecodeHalftoneRegionData(int32_t file, PageImage* page, uint32_t dataLength,
                                      const PatternDictionary* patterns, LoadWork* work,
                                      ByteImage* keep) {
    if (dataLength == kUnknownDataLength || dataLength < kRegionInfoSize + kHalftoneFieldsSize)
        return FR_INVALID_FORMAT;
    HalftoneParams params{};
    uint32_t bytesRead = 0;
    FilterResult result = ReadHalftoneParams(file, &params, &bytesRead);
    if (result != FR_SUCCESS) return result;
    // HBPP: the bits of the largest gray value, GRAYMAX (at most 32).
    uint32_t largest = patterns->count - 1;
    uint32_t planes = largest == 0 ? 0 : 32 - (uint32_t)__builtin_clz(largest);
    if (!RegionSizeFits(&params.info)) return FR_NO_MEMORY;
    // Rows below the page never show: a region drawn onto the page is drawn
    // down to the page's bottom edge, in bands of about kBandBytes, so its
    // memory stays small however large it is; a kept one is drawn whole.
    uint32_t height = params.info.height, bandRows = height, visibleWidth = 0;
    if (keep == nullptr) {
        VisibleRegionSize(page, &params.info, &visibleWidth, &height);
        uint32_t perBand = params.info.width == 0 ? height : kBandBytes / params.info.width;
        bandRows = perBand == 0 ? 1 : perBand < height ? perBand : height;
    }
    uint32_t bands = bandRows == 0 ? 0 : (uint32_t)(((uint64_t)height + bandRows - 1) / bandRows);
    result = ChargeLoadWork(work, page, HalftoneWork(params, patterns, planes, height, bands));
    if (result != FR_SUCCESS) return result;
    uint64_t points = (uint64_t)params.gridWidth * params.gridHeight;
    if (points > kMaxBlockBytes / kBytesPerPoint ||
        (uint64_t)params.gridWidth + 2 * kGenericRowPad > UINT32_MAX)
        return FR_NO_MEMORY;
    GrayGrid grid{};
    result = AllocateGrid(&grid, (size_t)points);
    if (result == FR_SUCCESS && points != 0 && planes != 0) {
        if (params.mmr) {
            result = DecodePlanesMmr(file, dataLength - bytesRead, params, planes, &grid);
        } else {
            // Skipping no point codes the same as not skipping, on the
            // fast path.
            HalftoneParams coded = params;
            if (params.enableSkip &&
                MarkSkippedPoints(params, patterns->width, patterns->height, grid.skip) == 0)
                coded.enableSkip = false;
            result = DecodePlanesGeneric(file, dataLength, bytesRead, coded, planes, &grid);
        }
    }
    if (result == FR_SUCCESS) result = CheckGrayValues(grid, (size_t)points, patterns->count);
    DirectPlacement placement =
        ChooseDirectPlacement(page, params.info, params.combinationOperator, params.defaultPixel);
    if (result == FR_SUCCESS && keep == nullptr && placement.direct)
        result = DrawOntoPage(page, params, patterns, grid, visibleWidth, height, placement.invert,
                              work);
    else if (result == FR_SUCCESS)
        result = DrawRegion(page, params, patterns, grid, height, bandRows, keep);
    ReleaseGrid(&grid);
    return result;
}
