// Text regions. Every instance costs a few integer decodings (strip delta,
// first or next S, T within the strip, symbol ID) and one combination of its
// symbol's rows into the region image, or straight into the page where that
// gives the same pixels.
#include "decode/TextRegionDecoder.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "coding/IntegerCoder.h"
#include "coding/MqDecoder.h"
#include "decode/Composition.h"
#include "decode/PackedSymbols.h"
#include "decode/RegionInfo.h"
#include "decode/SegmentHeader.h"
#include "decode/SymbolPlacement.h"
#include "decode/TextHuffmanSetup.h"
#include "decode/TextInstances.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/TextRegionDecoder";

// Text region flags.
constexpr uint16_t kSbHuff = 0x0001;
constexpr uint16_t kSbRefine = 0x0002;

namespace {

// The text region flags and counts a decoding needs.
struct TextRegionParams {
    bool huffman;          // SBHUFF (the segment handler passes such regions over)
    uint16_t huffmanFlags; // the tables of each value
    bool refine;           // SBREFINE (the segment handler passes such regions over)
    TextInstanceParams instances;
    RefinementParams refinement; // SBRTEMPLATE and SBRAT; no typical prediction
    uint8_t combinationOperator; // SBCOMBOP
    uint8_t defaultPixel;        // SBDEFPIXEL
};

} // namespace

// Reads the region information, the flags, the Huffman flags, the
// refinement AT pixels and the instance count; their bytes go to
// *bytesRead.
static FilterResult ReadTextRegionParams(int32_t file, const LoadRequest* request,
                                         const SymbolStore* store, RegionInfo* info,
                                         TextRegionParams* params, uint32_t* bytesRead) {
    FilterResult result = ReadRegionInfo(file, info, bytesRead);
    if (result != FR_SUCCESS) return result;
    uint8_t flagBytes[2];
    result = ReadExact(file, flagBytes, 2);
    if (result != FR_SUCCESS) return result;
    *bytesRead += 2;
    uint16_t sbFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    params->huffman = (sbFlags & kSbHuff) != 0;
    params->refine = (sbFlags & kSbRefine) != 0;
    params->huffmanFlags = 0;
    if (params->huffman) {
        result = ReadExact(file, flagBytes, 2);
        if (result != FR_SUCCESS) return result;
        *bytesRead += 2;
        params->huffmanFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    }
    params->refinement = RefinementParams{(uint8_t)(sbFlags >> 15), {-1, -1, -1, -1}, 0};
    if (params->refine && params->refinement.grTemplate == 0) {
        result = ReadExact(file, params->refinement.at, 4);
        if (result != FR_SUCCESS) return result;
        *bytesRead += 4;
    }
    TextInstanceParams& p = params->instances;
    result = ReadBe32(file, &p.instances);
    if (result != FR_SUCCESS) return result;
    *bytesRead += 4;
    p.strips = 1u << ((sbFlags >> 2) & 3);
    p.refCorner = (sbFlags >> 4) & 3;
    p.transposed = (sbFlags >> 6) & 1;
    params->combinationOperator = (sbFlags >> 7) & 3;
    params->defaultPixel = (sbFlags >> 9) & 1;
    int32_t dsOffset = (sbFlags >> 10) & 0x1F;
    if (dsOffset & 0x10) dsOffset -= 32;
    p.dsOffset = (uint32_t)dsOffset;
    p.symbolCodeLength = SymbolCodeLength(store->count);
    p.tolerant = request->settings != nullptr &&
                 (request->settings->flags & LOAD_TOLERATE_SYMBOL_RANGE) != 0;
    p.refine = params->refine;
    p.readsFinalOob = false;
    return FR_SUCCESS;
}

static DirectPlacement ChoosePlacement(const PageImage* page, const RegionInfo& info,
                                       const TextRegionParams& params) {
    return ChooseDirectPlacement(page, info, params.combinationOperator, params.defaultPixel);
}

// Decodes every instance and places it straight into the target's part of
// the page, or into the region image.
// Whether a symbol placed at (S, T) lies wholly outside a region of
// width x height; coordinates past 2^31 stand left of or above it.
static bool OutsideRegion(uint32_t width, uint32_t height, const SymbolBitmap* symbol, uint32_t s,
                          uint32_t t, bool transposed, uint8_t refCorner) {
    int64_t x = (int32_t)(transposed ? t : s), y = (int32_t)(transposed ? s : t);
    if (refCorner == CORNER_TOPRIGHT || refCorner == CORNER_BOTTOMRIGHT)
        x -= (int64_t)symbol->width - 1;
    if (refCorner == CORNER_BOTTOMLEFT || refCorner == CORNER_BOTTOMRIGHT)
        y -= (int64_t)symbol->height - 1;
    return x >= width || y >= height || x + symbol->width <= 0 || y + symbol->height <= 0;
}

// Packs a refined instance's bitmap into *bits (a kernel block of *bytes
// bytes, grown as needed) for placing it straight into the page.
static FilterResult PackRefined(const SymbolBitmap* symbol, uint8_t** bits, uint64_t* bytes,
                                PackedSymbol* packed) {
    uint64_t need = PackedSymbolBytes(symbol->width, symbol->height);
    if (need > *bytes) {
        if (*bits != nullptr) JBG2_FREE(*bits);
        *bytes = 0;
        if (need > kMaxBlockBytes) return FR_NO_MEMORY;
        *bits = static_cast<uint8_t*>(JBG2_ALLOC((size_t)need, 1));
        if (*bits == nullptr) return FR_NO_MEMORY;
        *bytes = need;
    }
    *packed = PackedSymbol{};
    if (symbol->byteCount == 0) return FR_SUCCESS;
    PackSymbolRows(symbol, *bits);
    *packed = PackedSymbol{*bits, symbol->width, symbol->height, (symbol->width + 7) / 8};
    return FR_SUCCESS;
}

// Decodes every instance and places it straight into the target's part of
// the page, or into the region image. With outside set (region image only),
// the instances that fall wholly outside the region of regionWidth x
// regionHeight are counted there.
static FilterResult PlaceInstances(TextInstanceDecoder* d, const TextRegionParams& params,
                                   const SymbolStore* store, const DirectPlacement& placement,
                                   const PageTarget* target, ByteImage* region,
                                   const RegionInfo& info, uint32_t* outside) {
    const TextInstanceParams& p = params.instances;
    if (outside != nullptr && !placement.direct) {
        return DecodeTextInstances(
            d, p, store,
            [&](uint32_t, const SymbolBitmap* symbol, uint32_t s, uint32_t t) -> FilterResult {
                if (OutsideRegion(info.width, info.height, symbol, s, t, p.transposed, p.refCorner))
                    ++*outside;
                PlaceSymbol(region->rows, region->width, region->height, symbol, s, t, p.transposed,
                            p.refCorner, params.combinationOperator);
                return FR_SUCCESS;
            });
    }
    if (placement.direct) {
        // Straight into the page's packed rows: each symbol is packed once,
        // the first time an instance uses it (its bytes are charged with each
        // instance); the cache's table of the store is charged here.
        PackedSymbolCache cache{};
        FilterResult result = ChargeLoadWork(
            d->work, d->page, (uint64_t)store->count * sizeof(uint64_t) / kWorkBytesPerUnit);
        if (result == FR_SUCCESS) result = PackedSymbolCacheInit(&cache, store);
        if (result == FR_SUCCESS && placement.invert)
            InvertPageRect(target->page, target->x, target->y, target->width, target->height);
        // A refined instance's bitmap is packed into a block of its own,
        // grown as needed.
        uint8_t* refinedBits = nullptr;
        uint64_t refinedBytes = 0;
        if (result == FR_SUCCESS) {
            result =
                DecodeTextInstances(d, p, store,
                                    [&](uint32_t id, const SymbolBitmap* symbol, uint32_t s,
                                        uint32_t t) -> FilterResult {
                                        PackedSymbol packed;
                                        if (id == kRefinedInstance) {
                                            FilterResult got = PackRefined(symbol, &refinedBits,
                                                                           &refinedBytes, &packed);
                                            if (got != FR_SUCCESS) return got;
                                        } else {
                                            FilterResult got = PackedSymbolGet(&cache, id, &packed);
                                            if (got != FR_SUCCESS) return got;
                                        }
                                        PlaceSymbolOnPage(target, &packed, s, t, p.transposed,
                                                          p.refCorner, params.combinationOperator);
                                        return FR_SUCCESS;
                                    });
        }
        if (refinedBits != nullptr) JBG2_FREE(refinedBits);
        PackedSymbolCacheRelease(&cache);
        return result;
    }
    return DecodeTextInstances(
        d, p, store,
        [&](uint32_t, const SymbolBitmap* symbol, uint32_t s, uint32_t t) -> FilterResult {
            PlaceSymbol(region->rows, region->width, region->height, symbol, s, t, p.transposed,
                        p.refCorner, params.combinationOperator);
            return FR_SUCCESS;
        });
}

// How one decoding of a region's instances ended: whether it stayed in step
// with the coded data (see DecodeOneSymbolRegion).
struct TextRegionEnd {
    uint32_t fillBytes; // 1-bit fillers the decoder fed in place of data
    uint32_t unread;    // bytes of the data the decoder never took
    uint32_t outside;   // instances placed wholly outside the region
    bool finalOob;      // the strip delta after the last instance reads as OOB
};

// Sets up the decoder and decodes the instances, straight into the page or
// into *region (allocated here, released by the caller), leaving the file
// after the segment's data; a region image is composed only when compose
// is set.
static FilterResult RunTextRegion(int32_t file, PageImage* page, uint32_t dataLength,
                                  const RegionInfo& info, const TextRegionParams& params,
                                  const SymbolStore* store, const CustomTables* tables,
                                  MqDecoder* decoder, LoadWork* work, bool direct,
                                  ByteImage* region, bool compose, TextRegionEnd* end,
                                  bool whole = false) {
    // The region image holds only the part of the region on the page;
    // symbols placed elsewhere are dropped as composition would drop them.
    // A region kept whole for a later refinement holds all of it.
    if (!RegionSizeFits(&info)) return FR_NO_MEMORY;
    uint32_t visibleWidth = 0, visibleHeight = 0;
    VisibleRegionSize(page, &info, &visibleWidth, &visibleHeight);
    if (whole) {
        visibleWidth = info.width;
        visibleHeight = info.height;
        direct = false;
    }
    const TextInstanceParams& p = params.instances;
    // With Huffman coding only refined bitmaps are arithmetic-coded.
    uint64_t contexts =
        params.huffman  ? (params.refine ? RefinementContextsUsed(params.refinement.grTemplate) : 0)
        : params.refine ? RefinedTextRegionContexts(p.symbolCodeLength)
                        : TextRegionContexts(p.symbolCodeLength);
    if (params.huffman && dataLength < decoder->bytesRead) return FR_INVALID_FORMAT;
    // The instances' decodings and the region's set-up, before anything is
    // allocated.
    uint64_t setupBytes = (uint64_t)visibleWidth * visibleHeight + contexts;
    FilterResult result =
        ChargeLoadWork(work, page, p.instances * kWorkPerItem + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    DirectPlacement placement = ChoosePlacement(page, info, params);
    if (!direct) placement.direct = false;
    if (!placement.direct)
        result = ByteImageAllocate(region, visibleWidth, visibleHeight, params.defaultPixel);
    if (result == FR_SUCCESS && contexts > kMaxBlockBytes) result = FR_NO_MEMORY;
    if (result == FR_SUCCESS && (!params.huffman || params.refine))
        result = MqDecoderAllocate(decoder, (uint32_t)contexts);
    TextHuffmanData huffman{};
    if (result == FR_SUCCESS && params.huffman) {
        result =
            ChooseTextHuffmanTables(params.huffmanFlags, params.refine, tables, &huffman.coding);
        if (result == FR_SUCCESS)
            result = ReadTextHuffmanData(file, dataLength - decoder->bytesRead, store->count, page,
                                         work, &huffman);
        uint32_t logStrips = 0;
        while ((1u << logStrips) < p.strips) ++logStrips;
        huffman.coding.logStrips = logStrips;
    } else if (result == FR_SUCCESS) {
        MqDecoderSetDataLimit(decoder, dataLength);
        result = MqDecoderInit(decoder, (uint32_t)contexts, file);
    }
    RefinementCodingState refinement{};
    if (result == FR_SUCCESS && params.refine)
        result = RefinementStateSetup(&refinement, params.refinement, 0);
    TextInstanceDecoder d{};
    if (result == FR_SUCCESS) {
        d.decoder = decoder;
        d.file = file;
        TextInstanceCoders(&d, p.symbolCodeLength);
        if (params.huffman) {
            d.huffman = &huffman.coding;
            d.refinementBase = 0;
        }
        d.refinement = &refinement;
        d.page = page;
        d.work = work;
        PageTarget target{page, info.x, info.y, visibleWidth, visibleHeight};
        result = PlaceInstances(&d, params, store, placement, &target, region, info,
                                end != nullptr ? &end->outside : nullptr);
        if (end != nullptr) {
            uint32_t held = (uint32_t)(decoder->windowEnd - decoder->windowPos);
            uint32_t taken = decoder->bytesRead - held;
            end->fillBytes = decoder->fillBytes;
            end->unread = dataLength > taken ? dataLength - taken : 0;
            // Encoders end the last strip with an OOB, which the instances
            // do not need; a decoding in step reads it there.
            uint32_t value = 0;
            bool oob = false;
            if (result == FR_SUCCESS && DecodeTextValue(&d, &d.iads, &value, &oob) == FR_SUCCESS)
                end->finalOob = oob;
        }
    }
    TextInstanceRelease(&d);
    RefinementStateRelease(&refinement);
    if (result == FR_SUCCESS && params.huffman) {
        // The file goes on after the data, wherever refinements left it.
        KernelFileSeek(
            file, (int32_t)((uint64_t)huffman.coding.dataPosition + huffman.coding.reader.length),
            KERNEL_SEEK_SET);
    } else if (result == FR_SUCCESS) {
        result = FinishSegmentData(file, dataLength, decoder->bytesRead, decoder, nullptr);
    }
    TextHuffmanDataRelease(&huffman);
    if (result == FR_SUCCESS && !placement.direct && compose) {
        ComposeRegion(page, region->rows, info.x, info.y, region->width, region->height,
                      info.combinationOperator);
    }
    MqDecoderRelease(decoder);
    return result;
}

// Sets up the region and the decoder, decodes the instances onto the page
// (or, with keep set, into the whole region image left in *keep) and
// leaves the file after the segment's data.
static FilterResult DecodeTextRegion(int32_t file, PageImage* page, uint32_t dataLength,
                                     const RegionInfo& info, const TextRegionParams& params,
                                     const SymbolStore* store, const CustomTables* tables,
                                     MqDecoder* decoder, LoadWork* work, ByteImage* keep) {
    ByteImage region{};
    FilterResult result =
        RunTextRegion(file, page, dataLength, info, params, store, tables, decoder, work, true,
                      &region, keep == nullptr, nullptr, keep != nullptr);
    if (result == FR_SUCCESS && keep != nullptr) {
        *keep = region;
        region = ByteImage{};
    }
    ByteImageRelease(&region);
    return result;
}

// What speaks against a decoding of a one-symbol region: a failure rules
// it out; otherwise each 1-bit filler past the kInStepFill that the last
// decisions may read ahead, unread data beyond kInStepUnread bytes (a marker
// and the encoder's last flushed bytes), and each instance placed wholly
// outside the region, and no OOB after the last instance where encoders end
// their last strip. A decoding that has lost step with its data places
// instances at random and runs out of data or stops short of it; one that
// keeps step has no mark against it in what an encoder writes.
constexpr uint32_t kInStepFill = 2;
constexpr uint32_t kInStepUnread = 4;
static uint64_t Doubts(FilterResult result, const TextRegionEnd& end) {
    if (result != FR_SUCCESS) return UINT64_MAX;
    uint64_t doubts = end.outside;
    if (end.fillBytes > kInStepFill) doubts += end.fillBytes - kInStepFill;
    if (end.unread > kInStepUnread) doubts += 1;
    if (!end.finalOob) doubts += 1;
    return doubts;
}

// A region over exactly one symbol. Its IDs take no bits; files that code
// them in one bit exist too. Up to its first ID both readings decode the
// same decisions, so a region of one instance is the same either way and is
// decoded once, with 0-bit IDs. Otherwise it is decoded both ways into
// images: a 1-bit reading of a 0-bit file takes a decision of the next
// integer as each ID bit and soon meets an ID of 1, which is out of range
// and rules it out (tolerance is not applied to it); a 0-bit reading of a
// 1-bit file keeps no check of its own. So the 1-bit image is taken when
// that decoding succeeds and no more speaks against it (Doubts) than
// against the 0-bit one; otherwise the 0-bit decoding stands, with its
// result.
static FilterResult DecodeOneSymbolRegion(int32_t file, PageImage* page, uint32_t dataLength,
                                          const RegionInfo& info, TextRegionParams params,
                                          const SymbolStore* store, uint32_t headerBytes,
                                          LoadWork* work, ByteImage* keep) {
    bool whole = keep != nullptr;
    int32_t start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    ByteImage zero{}, one{};
    MqDecoder decoder{};
    decoder.bytesRead = headerBytes;
    params.instances.symbolCodeLength = 0;
    TextRegionEnd end{};
    FilterResult result = RunTextRegion(file, page, dataLength, info, params, store, nullptr,
                                        &decoder, work, false, &zero, false, &end, whole);
    ByteImage* chosen = &zero;
    if (params.instances.instances > 1 && result != FR_NO_MEMORY) {
        KernelFileSeek(file, start, KERNEL_SEEK_SET);
        MqDecoder again{};
        again.bytesRead = headerBytes;
        params.instances.symbolCodeLength = 1;
        params.instances.tolerant = false;
        TextRegionEnd endOne{};
        FilterResult resultOne = RunTextRegion(file, page, dataLength, info, params, store, nullptr,
                                               &again, work, false, &one, false, &endOne, whole);
        if (resultOne == FR_NO_MEMORY) {
            result = resultOne;
        } else if (resultOne == FR_SUCCESS && Doubts(resultOne, endOne) <= Doubts(result, end)) {
            chosen = &one;
            result = resultOne;
        }
    }
    if (result == FR_SUCCESS && keep != nullptr) {
        *keep = *chosen;
        *chosen = ByteImage{};
    } else if (result == FR_SUCCESS) {
        ComposeRegion(page, chosen->rows, info.x, info.y, chosen->width, chosen->height,
                      info.combinationOperator);
    }
    ByteImageRelease(&zero);
    ByteImageRelease(&one);
    return result;
}

FilterResult DecodeTextRegionSegment(const LoadRequest* request, int32_t file, PageImage* page,
                                     uint32_t segmentNumber, uint8_t flags,
                                     const SymbolStore* store, LoadWork* work) {
    uint32_t dataLength = 0;
    // Without a length the end of a text region's data cannot be found.
    FilterResult result =
        ReadKnownLengthSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (dataLength == 0) return FR_SUCCESS;

    MqDecoder decoder{};
    RegionInfo info;
    TextRegionParams params;
    result = ReadTextRegionParams(file, request, store, &info, &params, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    if (params.huffman || params.refine) {
        // Huffman or refinement coding: passed over, the page unchanged.
        SeekRelative(file, (int64_t)dataLength - decoder.bytesRead);
        return FR_SUCCESS;
    }
    return DecodeTextRegion(file, page, dataLength, info, params, store, nullptr, &decoder, work,
                            nullptr);
}

FilterResult DecodeTextRegionData(const LoadRequest* request, int32_t file, PageImage* page,
                                  uint32_t dataLength, const SymbolStore* symbols,
                                  const CustomTables* tables, LoadWork* work, ByteImage* keep) {
    if (dataLength == 0) return FR_SUCCESS;
    if (dataLength == kUnknownDataLength) return FR_INVALID_FORMAT;
    MqDecoder decoder{};
    RegionInfo info;
    TextRegionParams params;
    FilterResult result =
        ReadTextRegionParams(file, request, symbols, &info, &params, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    if (symbols->count == 1 && !params.huffman)
        return DecodeOneSymbolRegion(file, page, dataLength, info, params, symbols,
                                     decoder.bytesRead, work, keep);
    return DecodeTextRegion(file, page, dataLength, info, params, symbols, tables, &decoder, work,
                            keep);
}
