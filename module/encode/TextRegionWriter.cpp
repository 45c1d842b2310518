// The text region segment: header, region information and the fixed flags
// straight to the file, then the instances MQ-coded strip by strip, and the
// data length patched in.
//
// Strips are 4 rows high (T is a multiple of 4); the reference corner is the
// top left, so an instance's S and T are its left and top. Within a strip
// each instance's S is coded relative to the right edge of the one before
// (CURS, plus SBDSOFFSET 3), the first relative to the strip's first S
// before it (FIRSTS).
#include "encode/TextRegionWriter.h"
#include "coding/IntegerCoder.h"
#include "encode/SegmentBuilders.h"

#include <string.h>

namespace {

constexpr uint32_t kStripSize = 4;
constexpr uint32_t kDsOffset = 3;
// SBHUFF 0, SBREFINE 0, LOGSBSTRIPS 2, REFCORNER TOPLEFT, not transposed,
// SBCOMBOP XOR, SBDEFPIXEL 0, SBDSOFFSET 3.
constexpr uint16_t kTextRegionFlags = 0x0D18;
constexpr uint32_t kDataHeaderSize = 23;
constexpr uint8_t kRegionOperatorXnor = 0x03;

// Strip of a T value: T rounded down to a multiple of the strip size, so
// that T - STRIPT is always 0 to 3.
int32_t StripOf(int32_t t) {
    return t >= 0 ? t / (int32_t)kStripSize
                  : -(int32_t)(((uint32_t) - (int64_t)t + 3) / kStripSize);
}

// Differences in 32-bit wrapping arithmetic, as the decoder adds them up.
int32_t Minus(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

} // namespace

FilterResult WriteTextRegion(const TextRegionInput* input, const SymbolDictionaryInput* dictionary,
                             OutputStream* stream, uint32_t segmentNumber,
                             uint32_t referredSegment) {
    if (dictionary == nullptr || input == nullptr || stream == nullptr ||
        (input->instances == nullptr && input->instanceCount != 0))
        return FR_INVALID_PARAMETER;

    // Segment header. The referred-to segment number takes 1, 2 or 4 bytes
    // depending on this segment's number.
    uint8_t bytes[15 + kDataHeaderSize];
    uint32_t n = 0;
    StoreBe32(bytes, segmentNumber);
    bytes[4] = 0x06; // immediate text region, one-byte page association
    bytes[5] = 0x20; // one referred-to segment, no retention bits
    n = 6;
    if (segmentNumber <= 256) {
        bytes[n++] = (uint8_t)referredSegment;
    } else if (segmentNumber <= 65536) {
        bytes[n++] = (uint8_t)(referredSegment >> 8);
        bytes[n++] = (uint8_t)referredSegment;
    } else {
        StoreBe32(bytes + n, referredSegment);
        n += 4;
    }
    bytes[n++] = 1; // page association
    memcpy(bytes + n, kDataLengthPlaceholder, 4);
    n += 4;
    // Region information, flags and SBNUMINSTANCES.
    StoreBe32(bytes + n, input->width);
    StoreBe32(bytes + n + 4, input->height);
    StoreBe32(bytes + n + 8, input->x);
    StoreBe32(bytes + n + 12, input->y);
    bytes[n + 16] = kRegionOperatorXnor;
    bytes[n + 17] = (uint8_t)(kTextRegionFlags >> 8);
    bytes[n + 18] = (uint8_t)kTextRegionFlags;
    StoreBe32(bytes + n + 19, input->instanceCount);
    n += kDataHeaderSize;
    FilterResult result = StreamWriteDirect(bytes, n, stream);
    if (result != FR_SUCCESS) return result;

    uint32_t codeLength = SymbolCodeLength(input->symbolCount);
    uint64_t contextCount = TextRegionContexts(codeLength);
    if (contextCount > 0xFFFFFFFFu) return FR_NO_MEMORY;
    MqEncoder encoder{};
    result = MqEncoderAllocate(&encoder, (uint32_t)contextCount);
    if (result != FR_SUCCESS) return result;
    MqEncoderInit(&encoder, (uint32_t)contextCount);
    IntegerCoder iaid = MakeIaidCoder(codeLength);
    IntegerCoder iadt = MakeIaxCoder(IadtWindow(codeLength));
    IntegerCoder iafs = MakeIaxCoder(IafsWindow(codeLength));
    IntegerCoder iads = MakeIaxCoder(IadsWindow(codeLength));
    IntegerCoder iait = MakeIaxCoder(IaitWindow(codeLength));

    // The decoder starts at STRIPT = -4 * (first IADT value); the first
    // strip's DT then lands it on the first instance's strip.
    int32_t firstStrip = input->instanceCount != 0 ? StripOf(input->instances[0].y) : 0;
    EncodeInteger(&encoder, &iadt, firstStrip, stream);
    int32_t stripT = (int32_t)(0u - (uint32_t)firstStrip * kStripSize);
    int32_t firstS = 0, curS = 0;
    int32_t currentStrip = -999999999;
    for (uint32_t i = 0; i < input->instanceCount; ++i) {
        const SymbolInstance& instance = input->instances[i];
        int32_t s = instance.x, t = instance.y;
        int32_t strip = StripOf(t);
        if (i == 0 || strip != currentStrip) {
            if (i != 0) EncodeOob(&encoder, &iads, stream);
            int32_t dt = StripOf(Minus(t, stripT));
            EncodeInteger(&encoder, &iadt, dt, stream);
            stripT = (int32_t)((uint32_t)stripT + (uint32_t)dt * kStripSize);
            currentStrip = strip;
            EncodeInteger(&encoder, &iafs, Minus(s, firstS), stream);
            firstS = s;
        } else {
            EncodeInteger(&encoder, &iads, Minus(Minus(s, curS), (int32_t)kDsOffset), stream);
        }
        curS = s;
        EncodeInteger(&encoder, &iait, Minus(t, stripT), stream);
        EncodeSymbolId(&encoder, &iaid, (uint32_t)instance.symbolNumber, codeLength, stream);
        curS = (int32_t)((uint32_t)curS + (uint32_t)instance.width - 1u);
    }
    if (input->instanceCount != 0) EncodeOob(&encoder, &iads, stream);
    MqEncoderFlush(&encoder, stream);
    result = MqEncoderPutMarker(&encoder, stream);
    if (result == FR_SUCCESS) result = StreamFlush(stream);
    if (result == FR_SUCCESS) result = StreamPatchDataLength(stream, kDataHeaderSize);
    MqEncoderRelease(&encoder);
    return result;
}
