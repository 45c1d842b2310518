// The text region segment: header, region information and the fixed flags
// straight to the file, then the instances MQ-coded strip by strip, and the
// data length patched in.
//
// Two layouts. A save's: strips are 4 rows high (T is a multiple of 4) and
// the reference corner is the top left, so an instance's S and T are its
// left and top, coded in the order given. A document's (rowsOfBottoms):
// strips are 1 row high and the reference corner is the bottom left, so an
// instance's S and T are its left column and bottom row, and the glyphs of
// a line of text, padded to one baseline, share a strip, coded left to
// right. Within a strip each instance's S is coded relative to the right
// edge of the one before (CURS, plus SBDSOFFSET 3), the first relative to
// the strip's first S before it (FIRSTS).
#include "encode/TextRegionWriter.h"
#include "base/StopRequest.h"
#include "coding/IntegerCoder.h"
#include "coding/MqEncoder.h"
#include "coding/RefinementEncoder.h"
#include "encode/SegmentBuilders.h"
#include "jbg2/Format.h"

#include <stdlib.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/TextRegionWriter";

namespace {

constexpr uint32_t kStripSize = 4;
constexpr uint32_t kDsOffset = 3;
// The text region flags: SBHUFF 0, SBREFINE 0, LOGSBSTRIPS (bits 2-3) 2 or
// 0, REFCORNER (bits 4-5) TOPLEFT (1) or BOTTOMLEFT (0), not transposed,
// SBCOMBOP XOR (bits 7-8), SBDEFPIXEL 0, SBDSOFFSET 3 (bits 10-14): 0x0D18
// for a save, 0x0D00 for a document.
constexpr uint16_t kStripFlags =
    (uint16_t)(2u << 2 | 1u << 4 | (uint32_t)COMBINE_XOR << 7 | kDsOffset << 10);
static_assert(kStripSize == 1u << 2, "LOGSBSTRIPS 2 in kStripFlags");
constexpr uint16_t kRowFlags = (uint16_t)((uint32_t)COMBINE_XOR << 7 | kDsOffset << 10);
// With refinement SBREFINE (bit 1) is set, SBRTEMPLATE is bit 15, and
// template 0 adds its AT pixels, nominal, after the flags.
constexpr uint16_t kRefineFlag = 1u << 1;
constexpr uint16_t kRefinementTemplateFlag = 1u << 15;
constexpr int8_t kNominalRefinementAt[4] = {-1, -1, -1, -1};
// The data header: the region information, the flags, the refinement AT
// pixels when there are any, and SBNUMINSTANCES.
constexpr uint32_t kDataHeaderSize = kRegionInfoSize + 2 + 4;
constexpr uint32_t kLongestDataHeaderSize = kDataHeaderSize + 4;

// Strip of a T value: T rounded down to a multiple of the strip size, so
// that T - STRIPT is always 0 to 3.
int32_t StripOf(int32_t t) {
    return t >= 0 ? t / (int32_t)kStripSize
                  : -(int32_t)(((uint32_t) - (int64_t)t + 3) / kStripSize);
}

int ComparePlacements(const void* a, const void* b) {
    const auto* x = static_cast<const RowPlacement*>(a);
    const auto* y = static_cast<const RowPlacement*>(b);
    if (x->t != y->t) return x->t < y->t ? -1 : 1;
    if (x->s != y->s) return x->s < y->s ? -1 : 1;
    if (x->symbol != y->symbol) return x->symbol < y->symbol ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

// Differences in 32-bit wrapping arithmetic, as the decoder adds them up.
int32_t Minus(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

// Whether any instance is refined.
bool HasRefinements(const TextRegionInput* input) {
    if (input->refinements == nullptr) return false;
    for (uint32_t i = 0; i < input->instanceCount; ++i)
        if (input->refinements[i].target != nullptr) return true;
    return false;
}

// Writes the segment header, referring to the dictionary and with a
// placeholder data length, and the data header straight to the file. The
// region is combined with the page by XNOR. *dataHeaderSize gets the data
// header's size.
FilterResult WriteTextRegionHeader(const TextRegionInput* input, bool refined, OutputStream* stream,
                                   uint32_t segmentNumber, uint32_t referredSegment,
                                   uint32_t* dataHeaderSize) {
    uint8_t bytes[kLongestSegmentHeaderSize + kLongestDataHeaderSize];
    const uint32_t* referred = &referredSegment;
    uint32_t referredCount = 1;
    if (input->referredCount != 0) {
        referred = input->referred;
        referredCount = input->referredCount < kMostReferred ? input->referredCount : kMostReferred;
    }
    uint32_t page = input->page != 0 ? input->page : kWrittenPage;
    uint32_t n = WriteSegmentHeader(bytes, segmentNumber, SEGMENT_IMMEDIATE_TEXT, referred,
                                    referredCount, page, kDataLengthPlaceholder);
    WriteRegionInfo(bytes + n, input->width, input->height, input->x, input->y,
                    input->placedWithOr ? COMBINE_OR : COMBINE_XNOR);
    n += kRegionInfoSize;
    uint32_t start = n;
    uint16_t flags = input->rowsOfBottoms ? kRowFlags : kStripFlags;
    if (refined) {
        flags |= kRefineFlag;
        if (input->refinementTemplate != 0) flags |= kRefinementTemplateFlag;
    }
    bytes[n++] = (uint8_t)(flags >> 8);
    bytes[n++] = (uint8_t)flags;
    if (refined && input->refinementTemplate == 0) {
        for (int8_t at : kNominalRefinementAt) bytes[n++] = (uint8_t)at;
    }
    StoreBe32(bytes + n, input->instanceCount);
    n += 4;
    *dataHeaderSize = kRegionInfoSize + (n - start);
    return StreamWriteDirect(bytes, n, stream);
}

// The integer coders of a text region, over one context store, and with
// refinement its refinement coders and state.
struct TextRegionCoders {
    IntegerCoder iaid, iadt, iafs, iads, iait;
    bool refined;
    IntegerCoder iari, iardw, iardh, iardx, iardy;
    uint32_t refinementBase;
    RefinementCodingState state;
    uint8_t* pixels; // scratch: the target's bytes, then the reference's
    size_t pixelRoom;
};

// Unpacks width x height pixels of word rows into bytes, stride width.
void UnpackWords(const uint64_t* words, uint32_t wordsPerRow, uint32_t width, uint32_t height,
                 uint8_t* out) {
    for (uint32_t y = 0; y < height; ++y, words += wordsPerRow, out += width) {
        for (uint32_t x = 0; x < width; ++x) out[x] = (uint8_t)((words[x >> 6] >> (x & 63)) & 1);
    }
}

// Codes instance i's refinement flag and, when it is refined, its deltas
// and its bitmap over its symbol's. width and height are the instance's.
FilterResult EncodeRefinement(MqEncoder* encoder, TextRegionCoders& coders,
                              const TextRegionInput* input, uint32_t i, OutputStream* stream) {
    if (!coders.refined) return FR_SUCCESS;
    const InstanceRefinement* refinement =
        input->refinements[i].target != nullptr ? &input->refinements[i] : nullptr;
    EncodeInteger(encoder, &coders.iari, refinement != nullptr ? 1 : 0, stream);
    if (refinement == nullptr) return FR_SUCCESS;
    EncodeInteger(encoder, &coders.iardw, refinement->rdw, stream);
    EncodeInteger(encoder, &coders.iardh, refinement->rdh, stream);
    EncodeInteger(encoder, &coders.iardx, refinement->rdx, stream);
    EncodeInteger(encoder, &coders.iardy, refinement->rdy, stream);
    uint32_t width = (uint32_t)input->instances[i].width;
    uint32_t height = (uint32_t)input->instances[i].height;
    size_t targetBytes = (size_t)width * height;
    size_t referenceBytes = (size_t)refinement->referenceWidth * refinement->referenceHeight;
    if (targetBytes + referenceBytes > coders.pixelRoom) {
        size_t room = targetBytes + referenceBytes;
        void* grown = JBG2_REALLOC(coders.pixels, room);
        if (grown == nullptr) return FR_NO_MEMORY;
        coders.pixels = static_cast<uint8_t*>(grown);
        coders.pixelRoom = room;
    }
    uint8_t* target = coders.pixels;
    uint8_t* reference = coders.pixels + targetBytes;
    UnpackWords(refinement->target, refinement->targetWordsPerRow, width, height, target);
    UnpackWords(refinement->reference, refinement->referenceWordsPerRow, refinement->referenceWidth,
                refinement->referenceHeight, reference);
    // The decoder places the reference by half the size deltas, rounded
    // down, plus the offset deltas.
    RefinementReference ref{reference,
                            refinement->referenceWidth,
                            refinement->referenceHeight,
                            refinement->referenceWidth,
                            (int64_t)HalfDown(refinement->rdw) + refinement->rdx,
                            (int64_t)HalfDown(refinement->rdh) + refinement->rdy};
    return RefinementEncodeBitmap(&coders.state, encoder, coders.refinementBase, stream, ref, width,
                                  height, target, width);
}

// A save's layout: codes the instances strip by strip, in their order: the
// first strip's T, then per strip its DT and the first instance's S, per
// instance its S (after the first), T within the strip and symbol ID, and
// an OOB that ends the strip.
FilterResult EncodeInStrips(MqEncoder* encoder, TextRegionCoders& coders,
                            const TextRegionInput* input, uint32_t codeLength,
                            OutputStream* stream) {
    // The decoder starts at STRIPT = -4 * (first IADT value); the first
    // strip's DT then lands it on the first instance's strip.
    int32_t firstStrip = input->instanceCount != 0 ? StripOf(input->instances[0].y) : 0;
    EncodeInteger(encoder, &coders.iadt, firstStrip, stream);
    int32_t stripT = (int32_t)(0u - (uint32_t)firstStrip * kStripSize);
    int32_t firstS = 0, curS = 0;
    int32_t currentStrip = 0;
    for (uint32_t i = 0; i < input->instanceCount; ++i) {
        if (StopRequested()) break; // the operation reports the stop
        const SymbolInstance& instance = input->instances[i];
        int32_t s = instance.x, t = instance.y;
        int32_t strip = StripOf(t);
        if (i == 0 || strip != currentStrip) {
            if (i != 0) EncodeOob(encoder, &coders.iads, stream);
            int32_t dt = StripOf(Minus(t, stripT));
            EncodeInteger(encoder, &coders.iadt, dt, stream);
            stripT = (int32_t)((uint32_t)stripT + (uint32_t)dt * kStripSize);
            currentStrip = strip;
            EncodeInteger(encoder, &coders.iafs, Minus(s, firstS), stream);
            firstS = s;
        } else {
            EncodeInteger(encoder, &coders.iads, Minus(Minus(s, curS), (int32_t)kDsOffset), stream);
        }
        curS = s;
        EncodeInteger(encoder, &coders.iait, Minus(t, stripT), stream);
        EncodeSymbolId(encoder, &coders.iaid, (uint32_t)instance.symbolNumber, codeLength, stream);
        FilterResult result = EncodeRefinement(encoder, coders, input, i, stream);
        if (result != FR_SUCCESS) return result;
        curS = (int32_t)((uint32_t)curS + (uint32_t)instance.width - 1u);
    }
    if (input->instanceCount != 0) EncodeOob(encoder, &coders.iads, stream);
    return FR_SUCCESS;
}

// Strips of one row: codes the placements strip by strip (each a row): the
// first strip's T, then per strip its DT and the first instance's S, per
// instance its S (after the first, relative to the right edge of the one
// before less dsOffset), its symbol ID and what refine codes, and an OOB
// that ends the strip.
template <typename Refine>
FilterResult EncodeRowsWith(MqEncoder* encoder, IntegerCoder& iadt, IntegerCoder& iafs,
                            IntegerCoder& iads, IntegerCoder& iaid, const RowPlacement* placements,
                            uint32_t count, uint32_t codeLength, uint32_t dsOffset,
                            OutputStream* stream, Refine refine) {
    // The decoder starts at STRIPT = -(first IADT value); the first strip's
    // DT then lands it on the first instance's row.
    int32_t firstT = count != 0 ? placements[0].t : 0;
    EncodeInteger(encoder, &iadt, firstT, stream);
    int32_t stripT = (int32_t)(0u - (uint32_t)firstT);
    int32_t firstS = 0, curS = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const RowPlacement& p = placements[i];
        if (i == 0 || p.t != stripT) {
            if (i != 0) EncodeOob(encoder, &iads, stream);
            int32_t dt = Minus(p.t, stripT);
            EncodeInteger(encoder, &iadt, dt, stream);
            stripT = p.t;
            EncodeInteger(encoder, &iafs, Minus(p.s, firstS), stream);
            firstS = p.s;
        } else {
            EncodeInteger(encoder, &iads, Minus(Minus(p.s, curS), (int32_t)dsOffset), stream);
        }
        curS = p.s;
        // With strips of one row T within the strip is 0 and not coded.
        EncodeSymbolId(encoder, &iaid, p.symbol, codeLength, stream);
        FilterResult result = refine(p);
        if (result != FR_SUCCESS) return result;
        curS = (int32_t)((uint32_t)curS + (uint32_t)p.width - 1u);
    }
    if (count != 0) EncodeOob(encoder, &iads, stream);
    return FR_SUCCESS;
}

// A document's layout: rows of bottom edges, each instance's refinement
// flag (and refinement) after its ID.
FilterResult EncodeInRows(MqEncoder* encoder, TextRegionCoders& coders,
                          const TextRegionInput* input, const RowPlacement* placements,
                          uint32_t codeLength, OutputStream* stream) {
    return EncodeRowsWith(encoder, coders.iadt, coders.iafs, coders.iads, coders.iaid, placements,
                          input->instanceCount, codeLength, kDsOffset, stream,
                          [&](const RowPlacement& p) {
                              return EncodeRefinement(encoder, coders, input, p.index, stream);
                          });
}

// The instances as placements, in coding order: by row of their bottom
// edge, left to right.
RowPlacement* SortedPlacements(const TextRegionInput* input) {
    auto* placements =
        static_cast<RowPlacement*>(JBG2_ALLOC(input->instanceCount + 1, sizeof(RowPlacement)));
    if (placements == nullptr) return nullptr;
    for (uint32_t i = 0; i < input->instanceCount; ++i) {
        const SymbolInstance& instance = input->instances[i];
        placements[i] =
            RowPlacement{(int32_t)((uint32_t)instance.y + (uint32_t)instance.height - 1u),
                         instance.x, (uint32_t)instance.symbolNumber, instance.width, i};
    }
    qsort(placements, input->instanceCount, sizeof(RowPlacement), ComparePlacements);
    return placements;
}

} // namespace

AggregateCoders MakeAggregateCoders(uint32_t codeLength) {
    AggregateCoders coders{};
    // The windows as a dictionary's store lays them out: IADT, IAFS, IADS,
    // IAIT (never coded: one strip of one row), IARI.
    IntegerCoder* windows[3] = {&coders.iadt, &coders.iafs, &coders.iads};
    for (uint32_t k = 0; k < 3; ++k)
        *windows[k] = MakeIaxCoder(kRefAggWindows + k * kIaxWindowSize);
    coders.iari = MakeIaxCoder(kRefAggWindows + 4 * kIaxWindowSize);
    coders.iaid = MakeIaidCoderAt(kDictionaryIaidWindow, codeLength);
    coders.codeLength = codeLength;
    return coders;
}

FilterResult EncodeAggregateInstances(MqEncoder* encoder, AggregateCoders* coders,
                                      const RowPlacement* parts, uint32_t count,
                                      OutputStream* stream) {
    if (encoder == nullptr || coders == nullptr || stream == nullptr ||
        (parts == nullptr && count != 0))
        return FR_INVALID_PARAMETER;
    return EncodeRowsWith(encoder, coders->iadt, coders->iafs, coders->iads, coders->iaid, parts,
                          count, coders->codeLength, 0, stream, [&](const RowPlacement&) {
                              EncodeInteger(encoder, &coders->iari, 0, stream);
                              return FR_SUCCESS;
                          });
}

FilterResult WriteTextRegion(const TextRegionInput* input, const SymbolDictionaryInput* dictionary,
                             OutputStream* stream, uint32_t segmentNumber,
                             uint32_t referredSegment) {
    if (dictionary == nullptr || input == nullptr || stream == nullptr ||
        (input->instances == nullptr && input->instanceCount != 0) ||
        (input->refinements != nullptr && input->refinementTemplate > 1))
        return FR_INVALID_PARAMETER;
    bool refined = HasRefinements(input);
    uint32_t dataHeaderSize = 0;
    FilterResult result = WriteTextRegionHeader(input, refined, stream, segmentNumber,
                                                referredSegment, &dataHeaderSize);
    if (result != FR_SUCCESS) return result;

    uint32_t codeLength = SymbolCodeLength(input->symbolCount);
    uint64_t contextCount =
        refined ? RefinedTextRegionContexts(codeLength) : TextRegionContexts(codeLength);
    if (contextCount > 0xFFFFFFFFu) return FR_NO_MEMORY;
    RowPlacement* placements = nullptr;
    if (input->rowsOfBottoms) {
        placements = SortedPlacements(input);
        if (placements == nullptr) return FR_NO_MEMORY;
    }
    TextRegionCoders coders{};
    coders.iaid = MakeIaidCoder(codeLength);
    coders.iadt = MakeIaxCoder(IadtWindow(codeLength));
    coders.iafs = MakeIaxCoder(IafsWindow(codeLength));
    coders.iads = MakeIaxCoder(IadsWindow(codeLength));
    coders.iait = MakeIaxCoder(IaitWindow(codeLength));
    coders.refined = refined;
    if (refined) {
        uint32_t windows = IariWindow(codeLength);
        IntegerCoder* refinementCoders[5] = {&coders.iari, &coders.iardw, &coders.iardh,
                                             &coders.iardx, &coders.iardy};
        for (uint32_t k = 0; k < 5; ++k)
            *refinementCoders[k] = MakeIaxCoder(windows + k * kIaxWindowSize);
        coders.refinementBase = TextRefinementContextBase(codeLength);
        RefinementParams params{input->refinementTemplate,
                                {kNominalRefinementAt[0], kNominalRefinementAt[1],
                                 kNominalRefinementAt[2], kNominalRefinementAt[3]},
                                0};
        result = RefinementStateSetup(&coders.state, params, 0);
    }
    MqEncoder encoder{};
    if (result == FR_SUCCESS) result = MqEncoderAllocate(&encoder, (uint32_t)contextCount);
    if (result == FR_SUCCESS) {
        MqEncoderInit(&encoder, (uint32_t)contextCount);
        if (input->rowsOfBottoms) {
            result = EncodeInRows(&encoder, coders, input, placements, codeLength, stream);
        } else {
            result = EncodeInStrips(&encoder, coders, input, codeLength, stream);
        }
        if (result == FR_SUCCESS)
            result = FinishCodedSegment(&encoder, stream, true, dataHeaderSize);
    }
    MqEncoderRelease(&encoder);
    RefinementStateRelease(&coders.state);
    JBG2_FREE(coders.pixels);
    JBG2_FREE(placements);
    return result;
}
