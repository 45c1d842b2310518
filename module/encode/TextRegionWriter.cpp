// The text region segment: header, region information and the fixed flags
// straight to the file, then the instances MQ-coded strip by strip, and the
// data length patched in.
//
// Strips are 1 row high and the reference corner is the bottom left, so an
// instance's S and T are its left column and bottom row: the glyphs of a
// line of text stand on one baseline and share a strip, coded left to
// right. Within a strip each instance's S is coded relative to the right
// edge of the one before (CURS, plus SBDSOFFSET 3), the first relative to
// the strip's first S before it (FIRSTS).
#include "encode/TextRegionWriter.h"
#include "coding/IntegerCoder.h"
#include "coding/MqEncoder.h"
#include "encode/SegmentBuilders.h"
#include "jbg2/Format.h"

#include <stdlib.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/TextRegionWriter";

namespace {

constexpr uint32_t kDsOffset = 3;
// The text region flags: SBHUFF 0, SBREFINE 0, LOGSBSTRIPS 0 (bits 2-3),
// REFCORNER BOTTOMLEFT (0, bits 4-5), not transposed, SBCOMBOP XOR (bits
// 7-8), SBDEFPIXEL 0, SBDSOFFSET 3 (bits 10-14): 0x0D00.
constexpr uint16_t kTextRegionFlags = (uint16_t)((uint32_t)COMBINE_XOR << 7 | kDsOffset << 10);
// The data header: the region information, the flags and SBNUMINSTANCES.
constexpr uint32_t kDataHeaderSize = kRegionInfoSize + 2 + 4;

// One instance as the region codes it: T its bottom row, S its left
// column, in 32-bit wrapping arithmetic as the decoder forms them.
struct Placement {
    int32_t t, s;
    uint32_t symbol;
    int32_t width;
};

int ComparePlacements(const void* a, const void* b) {
    const auto* x = static_cast<const Placement*>(a);
    const auto* y = static_cast<const Placement*>(b);
    if (x->t != y->t) return x->t < y->t ? -1 : 1;
    if (x->s != y->s) return x->s < y->s ? -1 : 1;
    return x->symbol < y->symbol ? -1 : x->symbol > y->symbol;
}

// Differences in 32-bit wrapping arithmetic, as the decoder adds them up.
int32_t Minus(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

// Writes the segment header, referring to the dictionary and with a
// placeholder data length, and the data header straight to the file. The
// region is combined with the page by XNOR.
FilterResult WriteTextRegionHeader(const TextRegionInput* input, OutputStream* stream,
                                   uint32_t segmentNumber, uint32_t referredSegment) {
    uint8_t bytes[kLongestSegmentHeaderSize + kDataHeaderSize];
    const uint32_t* referred = &referredSegment;
    uint32_t referredCount = 1;
    if (input->referredCount != 0) {
        referred = input->referred;
        referredCount = input->referredCount < 2 ? input->referredCount : 2;
    }
    uint32_t page = input->page != 0 ? input->page : kWrittenPage;
    uint32_t n = WriteSegmentHeader(bytes, segmentNumber, SEGMENT_IMMEDIATE_TEXT, referred,
                                    referredCount, page, kDataLengthPlaceholder);
    WriteRegionInfo(bytes + n, input->width, input->height, input->x, input->y,
                    input->placedWithOr ? COMBINE_OR : COMBINE_XNOR);
    n += kRegionInfoSize;
    bytes[n++] = (uint8_t)(kTextRegionFlags >> 8);
    bytes[n++] = (uint8_t)kTextRegionFlags;
    StoreBe32(bytes + n, input->instanceCount);
    n += 4;
    return StreamWriteDirect(bytes, n, stream);
}

// The integer coders of a text region, over one context store.
struct TextRegionCoders {
    IntegerCoder iaid, iadt, iafs, iads, iait;
};

// Codes the placements strip by strip (each a row): the first strip's T,
// then per strip its DT and the first instance's S, per instance its S
// (after the first) and symbol ID, and an OOB that ends the strip.
void EncodeInstances(MqEncoder* encoder, TextRegionCoders& coders, const Placement* placements,
                     uint32_t count, uint32_t codeLength, OutputStream* stream) {
    // The decoder starts at STRIPT = -(first IADT value); the first strip's
    // DT then lands it on the first instance's row.
    int32_t firstT = count != 0 ? placements[0].t : 0;
    EncodeInteger(encoder, &coders.iadt, firstT, stream);
    int32_t stripT = (int32_t)(0u - (uint32_t)firstT);
    int32_t firstS = 0, curS = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Placement& p = placements[i];
        if (i == 0 || p.t != stripT) {
            if (i != 0) EncodeOob(encoder, &coders.iads, stream);
            int32_t dt = Minus(p.t, stripT);
            EncodeInteger(encoder, &coders.iadt, dt, stream);
            stripT = p.t;
            EncodeInteger(encoder, &coders.iafs, Minus(p.s, firstS), stream);
            firstS = p.s;
        } else {
            EncodeInteger(encoder, &coders.iads, Minus(Minus(p.s, curS), (int32_t)kDsOffset),
                          stream);
        }
        curS = p.s;
        // With strips of one row T within the strip is 0 and not coded.
        EncodeSymbolId(encoder, &coders.iaid, p.symbol, codeLength, stream);
        curS = (int32_t)((uint32_t)curS + (uint32_t)p.width - 1u);
    }
    if (count != 0) EncodeOob(encoder, &coders.iads, stream);
}

// The instances as placements, in coding order: by row of their bottom
// edge, left to right.
Placement* SortedPlacements(const TextRegionInput* input) {
    auto* placements =
        static_cast<Placement*>(JBG2_ALLOC(input->instanceCount + 1, sizeof(Placement)));
    if (placements == nullptr) return nullptr;
    for (uint32_t i = 0; i < input->instanceCount; ++i) {
        const SymbolInstance& instance = input->instances[i];
        placements[i] = Placement{(int32_t)((uint32_t)instance.y + (uint32_t)instance.height - 1u),
                                  instance.x, (uint32_t)instance.symbolNumber, instance.width};
    }
    qsort(placements, input->instanceCount, sizeof(Placement), ComparePlacements);
    return placements;
}

} // namespace

FilterResult WriteTextRegion(const TextRegionInput* input, const SymbolDictionaryInput* dictionary,
                             OutputStream* stream, uint32_t segmentNumber,
                             uint32_t referredSegment) {
    if (dictionary == nullptr || input == nullptr || stream == nullptr ||
        (input->instances == nullptr && input->instanceCount != 0))
        return FR_INVALID_PARAMETER;
    FilterResult result = WriteTextRegionHeader(input, stream, segmentNumber, referredSegment);
    if (result != FR_SUCCESS) return result;

    uint32_t codeLength = SymbolCodeLength(input->symbolCount);
    uint64_t contextCount = TextRegionContexts(codeLength);
    if (contextCount > 0xFFFFFFFFu) return FR_NO_MEMORY;
    Placement* placements = SortedPlacements(input);
    if (placements == nullptr) return FR_NO_MEMORY;
    MqEncoder encoder{};
    result = MqEncoderAllocate(&encoder, (uint32_t)contextCount);
    if (result != FR_SUCCESS) {
        JBG2_FREE(placements);
        return result;
    }
    MqEncoderInit(&encoder, (uint32_t)contextCount);
    TextRegionCoders coders{MakeIaidCoder(codeLength), MakeIaxCoder(IadtWindow(codeLength)),
                            MakeIaxCoder(IafsWindow(codeLength)),
                            MakeIaxCoder(IadsWindow(codeLength)),
                            MakeIaxCoder(IaitWindow(codeLength))};
    EncodeInstances(&encoder, coders, placements, input->instanceCount, codeLength, stream);
    result = FinishCodedSegment(&encoder, stream, true, kDataHeaderSize);
    MqEncoderRelease(&encoder);
    JBG2_FREE(placements);
    return result;
}
