#include "decode/TextInstances.h"
#include "base/ByteImage.h"
#include "coding/RefinementDecoder.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/TextInstances";

void TextInstanceCoders(TextInstanceDecoder* d, uint32_t length) {
    d->iadt = MakeIaxCoder(IadtWindow(length));
    d->iafs = MakeIaxCoder(IafsWindow(length));
    d->iads = MakeIaxCoder(IadsWindow(length));
    d->iait = MakeIaxCoder(IaitWindow(length));
    d->iaid = MakeIaidCoder(length);
    uint32_t refinementWindows = IariWindow(length);
    IntegerCoder* refinementCoders[5] = {&d->iari, &d->iardw, &d->iardh, &d->iardx, &d->iardy};
    for (uint32_t i = 0; i < 5; ++i)
        *refinementCoders[i] = MakeIaxCoder(refinementWindows + i * kIaxWindowSize);
    d->refinementBase = TextRefinementContextBase(length);
}

void TextInstanceRelease(TextInstanceDecoder* d) {
    if (d->scratch != nullptr) JBG2_FREE(d->scratch);
    d->scratch = nullptr;
    d->scratchBytes = 0;
}

FilterResult DecodeTextValue(TextInstanceDecoder* d, IntegerCoder* coder, uint32_t* value,
                             bool* oob) {
    uint32_t magnitude = 0;
    int32_t sign = 1;
    FilterResult result = DecodeInteger(d->decoder, d->file, coder, &magnitude, &sign);
    if (result != FR_SUCCESS) return result;
    *value = sign < 0 ? 0u - magnitude : magnitude;
    if (oob != nullptr) *oob = sign < 0 && magnitude == 0;
    return FR_SUCCESS;
}

FilterResult DecodeTextField(TextInstanceDecoder* d, TextField field, uint32_t* value, bool* oob) {
    bool isOob = false;
    FilterResult result = FR_SUCCESS;
    if (d->huffman != nullptr) {
        TextHuffmanCoding* h = d->huffman;
        const HuffmanTable* tables[] = {h->stripT, h->firstS,        h->deltaS, nullptr,
                                        nullptr,   h->rdw,           h->rdh,    h->rdx,
                                        h->rdy,    h->refinementSize};
        if (field == kTextInstanceT || field == kTextRefine) {
            result = HuffmanReadBits(&h->reader, field == kTextRefine ? 1 : h->logStrips, value);
        } else {
            result = HuffmanDecode(tables[field], &h->reader, value, &isOob);
            // Only the S delta has an out-of-band value.
            if (result == FR_SUCCESS && isOob && field != kTextDeltaS) result = FR_INVALID_FORMAT;
        }
    } else {
        IntegerCoder* coders[] = {&d->iadt,  &d->iafs,  &d->iads,  &d->iait,  &d->iari,
                                  &d->iardw, &d->iardh, &d->iardx, &d->iardy, nullptr};
        if (coders[field] == nullptr) return FR_INVALID_PARAMETER;
        result = DecodeTextValue(d, coders[field], value, &isOob);
    }
    if (oob != nullptr) *oob = isOob;
    return result;
}

FilterResult DecodeTextSymbolId(TextInstanceDecoder* d, uint32_t symbolCodeLength, uint32_t* id) {
    TextHuffmanCoding* h = d->huffman;
    if (h == nullptr) return DecodeSymbolId(d->decoder, d->file, &d->iaid, symbolCodeLength, id);
    if (h->symbolIds == nullptr) return HuffmanReadBits(&h->reader, symbolCodeLength, id);
    bool oob = false;
    FilterResult result = HuffmanDecode(h->symbolIds, &h->reader, id, &oob);
    return result == FR_SUCCESS && oob ? FR_INVALID_FORMAT : result;
}

FilterResult DecodeTextRefinementBitmap(TextInstanceDecoder* d,
                                        const RefinementReference& reference, uint32_t width,
                                        uint32_t height, uint8_t* destination) {
    TextHuffmanCoding* h = d->huffman;
    if (h == nullptr) {
        if ((uint64_t)width * height == 0) return FR_SUCCESS;
        return RefinementDecodeBitmap(d->refinement, d->decoder, d->refinementBase, d->file,
                                      reference, width, height, destination, width);
    }
    uint32_t size = 0;
    FilterResult result = DecodeTextField(d, kTextRefinementSize, &size, nullptr);
    if (result != FR_SUCCESS) return result;
    HuffmanAlignToByte(&h->reader);
    size_t start = HuffmanBytePosition(&h->reader);
    if (start > h->reader.length || size > h->reader.length - start) return FR_INVALID_FORMAT;
    if ((uint64_t)width * height != 0) {
        // The arithmetic decoder starts afresh on the bitmap's bytes; its
        // contexts go on from the region's earlier refinements.
        MqDecoder* decoder = d->decoder;
        KernelFileSeek(d->file, (int32_t)((uint64_t)h->dataPosition + start), KERNEL_SEEK_SET);
        decoder->bytesRead = 0;
        MqDecoderSetDataLimit(decoder, size);
        result = MqDecoderInit(decoder, 0, d->file);
        if (result == FR_SUCCESS)
            result = RefinementDecodeBitmap(d->refinement, decoder, d->refinementBase, d->file,
                                            reference, width, height, destination, width);
        if (result != FR_SUCCESS) return result;
    }
    h->reader.position = ((uint64_t)start + size) * 8;
    return FR_SUCCESS;
}

FilterResult RefineTextInstance(TextInstanceDecoder* d, const SymbolBitmap* symbol,
                                SymbolBitmap* refined) {
    uint32_t deltas[4]; // RDW, RDH, RDX, RDY
    const TextField fields[4] = {kTextRdw, kTextRdh, kTextRdx, kTextRdy};
    for (uint32_t i = 0; i < 4; ++i) {
        FilterResult result = DecodeTextField(d, fields[i], &deltas[i], nullptr);
        if (result != FR_SUCCESS) return result;
    }
    int64_t rdw = (int32_t)deltas[0], rdh = (int32_t)deltas[1];
    int64_t width = (symbol != nullptr ? (int64_t)symbol->width : 0) + rdw;
    int64_t height = (symbol != nullptr ? (int64_t)symbol->height : 0) + rdh;
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        return FR_INVALID_FORMAT;
    uint64_t bytes = (uint64_t)width * (uint64_t)height;
    // The bitmap's pixels and any widening of the refinement rows.
    uint64_t units = bytes + kWorkPerItem;
    if ((uint64_t)width > d->refinement->capacity)
        units += 8 * ((uint64_t)width + 2 * kRowPad) / kWorkBytesPerUnit;
    FilterResult result = ChargeLoadWork(d->work, d->page, units);
    if (result != FR_SUCCESS) return result;
    if (bytes > kMaxBlockBytes - kSymbolReadSlack) return FR_NO_MEMORY;
    if (bytes + kSymbolReadSlack > d->scratchBytes) {
        TextInstanceRelease(d);
        d->scratch = static_cast<uint8_t*>(JBG2_ALLOC((size_t)bytes + kSymbolReadSlack, 1));
        if (d->scratch == nullptr) return FR_NO_MEMORY;
        d->scratchBytes = bytes + kSymbolReadSlack;
    }
    // The reference's top-left corner sits at half the size change plus
    // the offset, rounded down.
    RefinementReference reference{};
    if (symbol != nullptr) {
        reference =
            RefinementReference{symbol->pixels, symbol->width, symbol->height, symbol->width, 0, 0};
    }
    reference.dx = (rdw >> 1) + (int32_t)deltas[2];
    reference.dy = (rdh >> 1) + (int32_t)deltas[3];
    result =
        DecodeTextRefinementBitmap(d, reference, (uint32_t)width, (uint32_t)height, d->scratch);
    if (result != FR_SUCCESS) return result;
    *refined = SymbolBitmap{d->scratch, (uint32_t)width, (uint32_t)height, (uint32_t)bytes,
                            (uint32_t)bytes};
    return FR_SUCCESS;
}
