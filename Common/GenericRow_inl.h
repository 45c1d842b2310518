// One row of the generic coding procedure, shared by the decoder and the
// encoder (the Coder policy decodes a pixel or encodes it), so the two are
// mirrors by construction.
//
// Each pixel's context is a 16-bit number in T.88's bit order. The pixels
// of the current row and of the two rows above enter through shift
// registers whose newest pixel sits in bit 0; for GBTEMPLATE 0 (x marks the
// pixel being coded, digits are context bits):
//
//   row y-2:        14 13 12            with AT A3 (bit 11), A4 (bit 15)
//   row y-1:     9  8  7  6  5          with AT A1 (bit 4), A2 (bit 10)
//   row y:   3  2  1  0  x
//
// so context = w0 & 0xF | (w1 & 0x1F) << 5 | (w2 & 0x7) << 12 | AT bits,
// where w1's newest pixel is (x+2, y-1) and w2's is (x+1, y-2). With the
// standard AT pixels, T.88's order makes each AT pixel the neighbour of a
// window's end ((x+3,y-1) and (x-3,y-1) around bits 5-9, (x+2,y-2) and
// (x-2,y-2) around bits 12-14), so the nominal shape widens the windows and
// reads no AT pixel at all: context = w0 & 0xF | (w1 & 0x7F) << 4 |
// (w2 & 0x1F) << 11. Templates 1-3 work the same way with their own masks.
//
// The row buffers are padded with zeros, so no read needs a bounds check.
#ifndef JBG2_GENERIC_ROW_INL_H
#define JBG2_GENERIC_ROW_INL_H

#include "GenericCoding.h"

// Window shape of a template: lead (the newest pixel's column offset), mask
// and context shift of the row y-1 and row y-2 windows; the current row's
// mask; AT pixel context bits (general shape only).
template <int Template, bool Nominal> struct GenericShape;

template <> struct GenericShape<0, false> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 2, kMask1 = 0x1F, kShift1 = 5;
    static constexpr uint32_t kLead2 = 1, kMask2 = 0x7, kShift2 = 12, kAtCount = 4;
    static constexpr uint32_t kAtBit[4] = {4, 10, 11, 15};
};
template <> struct GenericShape<0, true> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 3, kMask1 = 0x7F, kShift1 = 4;
    static constexpr uint32_t kLead2 = 2, kMask2 = 0x1F, kShift2 = 11, kAtCount = 0;
    static constexpr uint32_t kAtBit[4] = {0, 0, 0, 0};
};
template <> struct GenericShape<1, false> {
    static constexpr uint32_t kMask0 = 0x7, kLead1 = 2, kMask1 = 0x1F, kShift1 = 4;
    static constexpr uint32_t kLead2 = 2, kMask2 = 0xF, kShift2 = 9, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {3, 0, 0, 0};
};
template <> struct GenericShape<1, true> {
    static constexpr uint32_t kMask0 = 0x7, kLead1 = 3, kMask1 = 0x3F, kShift1 = 3;
    static constexpr uint32_t kLead2 = 2, kMask2 = 0xF, kShift2 = 9, kAtCount = 0;
    static constexpr uint32_t kAtBit[4] = {0, 0, 0, 0};
};
template <> struct GenericShape<2, false> {
    static constexpr uint32_t kMask0 = 0x3, kLead1 = 1, kMask1 = 0xF, kShift1 = 3;
    static constexpr uint32_t kLead2 = 1, kMask2 = 0x7, kShift2 = 7, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {2, 0, 0, 0};
};
template <> struct GenericShape<2, true> {
    static constexpr uint32_t kMask0 = 0x3, kLead1 = 2, kMask1 = 0x1F, kShift1 = 2;
    static constexpr uint32_t kLead2 = 1, kMask2 = 0x7, kShift2 = 7, kAtCount = 0;
    static constexpr uint32_t kAtBit[4] = {0, 0, 0, 0};
};
// GBTEMPLATE 3 has no row y-2: its mask is 0.
template <> struct GenericShape<3, false> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 1, kMask1 = 0x1F, kShift1 = 5;
    static constexpr uint32_t kLead2 = 0, kMask2 = 0, kShift2 = 0, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {4, 0, 0, 0};
};
template <> struct GenericShape<3, true> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 2, kMask1 = 0x3F, kShift1 = 4;
    static constexpr uint32_t kLead2 = 0, kMask2 = 0, kShift2 = 0, kAtCount = 0;
    static constexpr uint32_t kAtBit[4] = {0, 0, 0, 0};
};

// Codes the pixels of one row: Coder::Code(context, pixel) decodes into
// *pixel or encodes *pixel and returns the pixel, or a negative result,
// which ends the row. Returns 0, or that negative result.
template <int Template, bool Nominal, class Coder>
static inline int32_t CodeGenericRow(Coder& coder, const GenericRowView& view, uint32_t width) {
    using Shape = GenericShape<Template, Nominal>;
    uint8_t* current = view.current;
    const uint8_t* above = view.above;
    const uint8_t* above2 = view.above2;
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    for (uint32_t j = 0; j < Shape::kLead1; ++j) w1 = w1 << 1 | above[j];
    if constexpr (Shape::kMask2 != 0) {
        for (uint32_t j = 0; j < Shape::kLead2; ++j) w2 = w2 << 1 | above2[j];
    }
    for (uint32_t x = 0; x < width; ++x) {
        w1 = w1 << 1 | above[x + Shape::kLead1];
        uint32_t context = (w0 & Shape::kMask0) | (w1 & Shape::kMask1) << Shape::kShift1;
        if constexpr (Shape::kMask2 != 0) {
            w2 = w2 << 1 | above2[x + Shape::kLead2];
            context |= (w2 & Shape::kMask2) << Shape::kShift2;
        }
        if constexpr (!Nominal) {
            for (uint32_t k = 0; k < Shape::kAtCount; ++k) {
                context |= (uint32_t)view.atRow[k][(int32_t)x + view.atX[k]] << Shape::kAtBit[k];
            }
        }
        int32_t pixel = coder.Code(context, current + x);
        if (pixel < 0) return pixel;
        w0 = w0 << 1 | (uint32_t)pixel;
    }
    return 0;
}

// Picks the row function for the state's template and shape.
template <class Coder>
static inline int32_t CodeGenericRowFor(const GenericCodingState& state, Coder& coder,
                                        const GenericRowView& view) {
    uint32_t width = state.width;
    if (state.nominalAt) {
        switch (state.gbTemplate) {
        case 0:
            return CodeGenericRow<0, true>(coder, view, width);
        case 1:
            return CodeGenericRow<1, true>(coder, view, width);
        case 2:
            return CodeGenericRow<2, true>(coder, view, width);
        default:
            return CodeGenericRow<3, true>(coder, view, width);
        }
    }
    switch (state.gbTemplate) {
    case 0:
        return CodeGenericRow<0, false>(coder, view, width);
    case 1:
        return CodeGenericRow<1, false>(coder, view, width);
    case 2:
        return CodeGenericRow<2, false>(coder, view, width);
    default:
        return CodeGenericRow<3, false>(coder, view, width);
    }
}

#endif
