// One row of the generic coding procedure, shared by the decoder and the
// encoder (the Coder policy decodes a pixel or encodes it), so the two are
// mirrors by construction.
//
// Each pixel's context is a 16-bit number with its bits in this order, for
// GBTEMPLATE 0 (x marks the pixel being coded, digits are context bits):
//
//   row y-2:        14 13 12            with AT A3 (bit 11), A4 (bit 15)
//   row y-1:     9  8  7  6  5          with AT A1 (bit 4), A2 (bit 10)
//   row y:   3  2  1  0  x
//
// The general path (any AT pixels; the plain per-pixel oracle) keeps one
// shift register per row, newest pixel in bit 0, and reads the AT pixels:
// context = w0 & 0xF | (w1 & 0x1F) << 5 | (w2 & 0x7) << 12 | AT bits, where
// w1's newest pixel is (x+2, y-1) and w2's is (x+1, y-2).
//
// The nominal path (the template's standard AT pixels): this order makes
// each standard AT pixel the neighbour of a row segment's end ((x+3,y-1)
// and (x-3,y-1) around bits 5-9, (x+2,y-2) and (x-2,y-2) around bits
// 12-14), so every row's pixels form one contiguous run of bits:
//
//   bits 11-15: (x+2 .. x-2, y-2)   bits 4-10: (x+3 .. x-3, y-1)
//   bits 0-3:   (x-1 .. x-4, y)
//
// Moving one pixel right shifts the whole context left by one: each run's
// oldest pixel falls out (kKeep clears it), and three new pixels enter at
// the runs' low ends: the pixel just coded at bit 0 and, at bits 4 and 11,
// the rows above, which are gathered for the whole row into inject[] before
// the pixel loop. Templates 1-3 work the same way with their own runs.
//
// Context 0 (every pixel around white) covers most of a page. While a
// context's decisions keep taking the MQ coder's MPS path without
// renormalising, its state does not change and each decision only moves A
// and C by the same Qe, so a run of white pixels in context 0 is coded in
// one step (Coder::CodeZeros): the run ends where a pixel of the rows above
// enters (inject[] is no longer 0), where a pixel of the row is black, or
// where the interval would need renormalising. The bytes coded and the
// contexts' states are exactly those of coding the pixels one at a time.
//
// The custom path (any other AT pixels, no skip bitmap) keeps the general
// layout and forms it as the nominal path does: the template's fixed
// pixels are runs of bits that shift left (kKeep leaves out the AT bits and
// each run's oldest pixel), the pixels entering from the rows above and the
// AT pixels of the rows above (AY < 0) are gathered for the whole row into
// inject[]. The AT pixels of the current row (AY = 0, AX < 0) are gathered
// too when encoding (the row is known before it is coded); a decoder reads
// them from the row as it decodes it ("near" AT pixels). Its white runs stay
// exact because a decoder's run from pixel x also ends where a near AT
// pixel, lying before x, is black: inside the run every other pixel such a
// pixel reads is one of the run's, white.
//
// The row buffers are padded with zeros, so no read needs a bounds check.
#ifndef JBG2_GENERIC_ROW_INL_H
#define JBG2_GENERIC_ROW_INL_H

#include "coding/GenericCoding.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the run scans read the first entry as the low bits of a word");

// How many of the entries from entries[0] on are 0, at most limit, read
// eight bytes at a time: up to 8 / sizeof(Entry) - 1 entries past the limit
// are read.
template <class Entry> static inline uint32_t ZeroRun(const Entry* entries, uint32_t limit) {
    constexpr uint32_t kPerWord = 8 / sizeof(Entry);
    for (uint32_t n = 0; n < limit; n += kPerWord) {
        uint64_t word;
        memcpy(&word, entries + n, sizeof word);
        if (word != 0) {
            n += (uint32_t)__builtin_ctzll(word) / (8 * sizeof(Entry));
            return n < limit ? n : limit;
        }
    }
    return limit;
}

// The zero entries of the nominal path's scratch; reads up to three entries
// past the limit (the scratch's kInjectPad).
static inline uint32_t ZeroEntries(const uint16_t* entries, uint32_t limit) {
    return ZeroRun(entries, limit);
}

// The white pixels of a row; reads up to seven bytes past the limit (inside
// the row buffers' padding).
static inline uint32_t ZeroPixels(const uint8_t* pixels, uint32_t limit) {
    return ZeroRun(pixels, limit);
}

// General shape: lead (the newest pixel's column offset), mask and context
// shift of the row y-1 and row y-2 registers, the current row's mask, and
// the AT pixels' context bits. GBTEMPLATE 3 has no row y-2 (mask 0).
template <int Template> struct GenericShape;

template <> struct GenericShape<0> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 2, kMask1 = 0x1F, kShift1 = 5;
    static constexpr uint32_t kLead2 = 1, kMask2 = 0x7, kShift2 = 12, kAtCount = 4;
    static constexpr uint32_t kAtBit[4] = {4, 10, 11, 15};
};
template <> struct GenericShape<1> {
    static constexpr uint32_t kMask0 = 0x7, kLead1 = 2, kMask1 = 0x1F, kShift1 = 4;
    static constexpr uint32_t kLead2 = 2, kMask2 = 0xF, kShift2 = 9, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {3, 0, 0, 0};
};
template <> struct GenericShape<2> {
    static constexpr uint32_t kMask0 = 0x3, kLead1 = 1, kMask1 = 0xF, kShift1 = 3;
    static constexpr uint32_t kLead2 = 1, kMask2 = 0x7, kShift2 = 7, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {2, 0, 0, 0};
};
template <> struct GenericShape<3> {
    static constexpr uint32_t kMask0 = 0xF, kLead1 = 1, kMask1 = 0x1F, kShift1 = 5;
    static constexpr uint32_t kLead2 = 0, kMask2 = 0, kShift2 = 0, kAtCount = 1;
    static constexpr uint32_t kAtBit[4] = {4, 0, 0, 0};
};

// Nominal shape: where the rows above enter the context (column offset of
// the entering pixel, its bit) and which bits survive the shift.
template <int Template> struct NominalShape;

template <> struct NominalShape<0> {
    static constexpr uint32_t kLead1 = 3, kShift1 = 4, kLead2 = 2, kShift2 = 11, kKeep = 0xF7EE;
    static constexpr bool kRow2 = true;
};
template <> struct NominalShape<1> {
    static constexpr uint32_t kLead1 = 3, kShift1 = 3, kLead2 = 2, kShift2 = 9, kKeep = 0x1DF6;
    static constexpr bool kRow2 = true;
};
template <> struct NominalShape<2> {
    static constexpr uint32_t kLead1 = 2, kShift1 = 2, kLead2 = 1, kShift2 = 7, kKeep = 0x37A;
    static constexpr bool kRow2 = true;
};
template <> struct NominalShape<3> {
    static constexpr uint32_t kLead1 = 2, kShift1 = 4, kLead2 = 0, kShift2 = 0, kKeep = 0x3EE;
    static constexpr bool kRow2 = false;
};

// Coder::Code(context, pixel) decodes or encodes one pixel and returns it,
// or a negative result, which ends the row; a decoding coder has
// kStoresPixels set and the row function stores what it returns.
// Coder::ZeroRoom() bounds the white pixels context 0 can code at once now
// (0: none; the bound is at most twice the real number, so a scan of the
// row for the run's end stops soon after it); Coder::CodeZeros(pixels, run)
// then codes as many of the run's pixels as white in context 0 as it can
// without a change of the context's state (a decoder writes them, an
// encoder takes only those that are 0) and returns how many, 0 for none.

// Codes pixel x, which is in context 0, and the white pixels after it that
// stay in context 0 until a pixel of the rows above enters (inject[] is no
// longer 0), as many at once as the coder's room (ZeroRoom, not 0) allows:
// returns how many, 0 for none (pixel x is then coded alone).
template <class Coder>
[[gnu::always_inline]] inline uint32_t CodeWhiteRun(Coder& coder, const uint16_t* inject,
                                                    uint8_t* current, uint32_t x, uint32_t width,
                                                    uint32_t room) {
    uint32_t limit = width - x < room ? width - x : room;
    uint32_t run = 1 + ZeroEntries(inject + x + 1, limit - 1);
    return coder.CodeZeros(current + x, run);
}

// The general per-pixel path. Returns 0, or the coder's negative result.
// With Skip, a pixel the view's skip row marks is not coded: it is set to 0
// in the row (so the rows below and the AT pixels see 0) and enters the
// context as 0.
template <int Template, bool Skip, class Coder>
static inline int32_t CodeGenericRowGeneral(Coder& coder, const GenericRowView& view,
                                            uint32_t width) {
    using Shape = GenericShape<Template>;
    uint8_t* current = view.current;
    const uint8_t* above = view.above;
    const uint8_t* above2 = view.above2;
    // Each AT pixel's row, moved by its column offset, so that at[k][x] is
    // AT pixel k of pixel x.
    const uint8_t* at[Shape::kAtCount];
    for (uint32_t k = 0; k < Shape::kAtCount; ++k) at[k] = view.atRow[k] + view.atX[k];
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    for (uint32_t j = 0; j < Shape::kLead1; ++j) w1 = w1 << 1 | above[j];
    for (uint32_t j = 0; j < Shape::kLead2; ++j) w2 = w2 << 1 | above2[j];
    for (uint32_t x = 0; x < width; ++x) {
        w1 = w1 << 1 | above[x + Shape::kLead1];
        uint32_t context = (w0 & Shape::kMask0) | (w1 & Shape::kMask1) << Shape::kShift1;
        if constexpr (Shape::kMask2 != 0) {
            w2 = w2 << 1 | above2[x + Shape::kLead2];
            context |= (w2 & Shape::kMask2) << Shape::kShift2;
        }
        for (uint32_t k = 0; k < Shape::kAtCount; ++k)
            context |= (uint32_t)at[k][x] << Shape::kAtBit[k];
        if constexpr (Skip) {
            if (view.skip[x]) {
                current[x] = 0;
                w0 <<= 1;
                continue;
            }
        }
        int32_t pixel = coder.Code(context, current + x);
        if (pixel < 0) return pixel;
        if constexpr (Coder::kStoresPixels) current[x] = (uint8_t)pixel;
        w0 = w0 << 1 | (uint32_t)pixel;
    }
    return 0;
}

// The nominal fast path: the same contexts, formed incrementally.
template <int Template, class Coder>
[[gnu::noinline]] static int32_t CodeGenericRowNominal(Coder& coder, const GenericRowView& view,
                                                       uint32_t width) {
    using Shape = NominalShape<Template>;
    uint8_t* current = view.current;
    const uint8_t* __restrict above = view.above;
    const uint8_t* __restrict above2 = view.above2;
    uint16_t* __restrict inject = view.inject;
    for (size_t x = 0, end = (size_t)width + 1; x < end; ++x) {
        uint32_t bits = (uint32_t)above[x + Shape::kLead1] << Shape::kShift1;
        if constexpr (Shape::kRow2) bits |= (uint32_t)above2[x + Shape::kLead2] << Shape::kShift2;
        inject[x] = (uint16_t)bits;
    }
    // Pixel 0's context: the runs of the rows above hold their first pixels.
    uint32_t context = 0;
    for (uint32_t c = 0; c <= Shape::kLead1; ++c)
        context |= (uint32_t)above[c] << (Shape::kShift1 + Shape::kLead1 - c);
    if constexpr (Shape::kRow2) {
        for (uint32_t c = 0; c <= Shape::kLead2; ++c)
            context |= (uint32_t)above2[c] << (Shape::kShift2 + Shape::kLead2 - c);
    }
    for (uint32_t x = 0; x < width;) {
        uint32_t room = context == 0 ? coder.ZeroRoom() : 0;
        if (room != 0) {
            uint32_t coded = CodeWhiteRun(coder, inject, current, x, width, room);
            if (coded != 0) {
                x += coded;
                context = inject[x];
                continue;
            }
        }
        int32_t pixel = coder.Code(context, current + x);
        if (pixel < 0) return pixel;
        if constexpr (Coder::kStoresPixels) current[x] = (uint8_t)pixel;
        context = ((context << 1) & Shape::kKeep) | (uint32_t)pixel | inject[x + 1];
        ++x;
    }
    return 0;
}

// The custom-AT fast path, for any AT pixels: the general path's contexts,
// formed incrementally. Near is how many AT pixels are read from the current
// row as it is coded (a decoder's AT pixels with AY = 0; none for an encoder).
// Not inlined, like the nominal path: each fast path is compiled on its own,
// so neither costs the other registers in the dispatch.
template <int Template, uint32_t Near, class Coder>
[[gnu::noinline]] static int32_t CodeGenericRowCustom(Coder& coder, const GenericRowView& view,
                                                      uint32_t width) {
    using Shape = GenericShape<Template>;
    constexpr uint32_t kFixed =
        Shape::kMask0 | Shape::kMask1 << Shape::kShift1 | Shape::kMask2 << Shape::kShift2;
    // What survives the shift: no AT bit, no run's newest pixel (it enters;
    // a run can border the next one, as in templates 1 and 2).
    constexpr uint32_t kEnter =
        1u | 1u << Shape::kShift1 | (Shape::kMask2 != 0 ? 1u << Shape::kShift2 : 0u);
    constexpr uint32_t kKeep = kFixed << 1 & kFixed & ~kEnter;
    uint8_t* current = view.current;
    const uint8_t* __restrict above = view.above;
    const uint8_t* __restrict above2 = view.above2;
    uint16_t* __restrict inject = view.inject;
    // The near AT pixels (as the dispatch counted them) and the gathered
    // ones, each row moved by its column offset.
    constexpr uint32_t kGathered = Shape::kAtCount - Near;
    int32_t nearX[Near > 0 ? Near : 1] = {};
    uint32_t nearBit[Near > 0 ? Near : 1] = {};
    const uint8_t* gathered[kGathered > 0 ? kGathered : 1] = {};
    uint16_t gatheredBit[kGathered > 0 ? kGathered : 1] = {}; // the context bit, as a mask
    for (uint32_t k = 0, n = 0, g = 0; k < Shape::kAtCount; ++k) {
        if (view.atRow[k] == current && Coder::kStoresPixels) {
            if (n < Near) nearX[n] = view.atX[k], nearBit[n++] = Shape::kAtBit[k];
        } else if (g < kGathered) {
            gathered[g] = view.atRow[k] + view.atX[k];
            gatheredBit[g++] = (uint16_t)(1u << Shape::kAtBit[k]);
        }
    }
    // One pass: the fixed pixels entering and the gathered AT pixels, in
    // 16-bit lanes (a pixel times its bit's mask) so that the loop vectorises.
    for (size_t x = 0, end = (size_t)width + 1; x < end; ++x) {
        uint16_t bits = (uint16_t)(above[x + Shape::kLead1] << Shape::kShift1);
        if constexpr (Shape::kMask2 != 0)
            bits = (uint16_t)(bits | above2[x + Shape::kLead2] << Shape::kShift2);
        for (uint32_t g = 0; g < kGathered; ++g)
            bits = (uint16_t)(bits | gathered[g][x] * gatheredBit[g]);
        inject[x] = bits;
    }
    // The near AT pixels of pixel x.
    auto nearBits = [&](size_t x) {
        uint32_t bits = 0;
        for (uint32_t k = 0; k < Near; ++k)
            bits |= (uint32_t)current[(ptrdiff_t)x + nearX[k]] << nearBit[k];
        return bits;
    };
    // Pixel 0's context: the fixed runs of the rows above hold their first
    // pixels; its near AT pixels lie left of the region (0).
    uint32_t context = inject[0];
    for (uint32_t c = 0; c < Shape::kLead1; ++c)
        context |= (uint32_t)above[c] << (Shape::kShift1 + Shape::kLead1 - c);
    if constexpr (Shape::kMask2 != 0) {
        for (uint32_t c = 0; c < Shape::kLead2; ++c)
            context |= (uint32_t)above2[c] << (Shape::kShift2 + Shape::kLead2 - c);
    }
    for (uint32_t x = 0; x < width;) {
        uint32_t room = context == 0 ? coder.ZeroRoom() : 0;
        if (room != 0) {
            uint32_t limit = width - x < room ? width - x : room;
            uint32_t run = 1 + ZeroEntries(inject + x + 1, limit - 1);
            for (uint32_t k = 0; k < Near; ++k) {
                // Pixels x+1 .. x+before read coded pixels x+1+AX .. x-1;
                // the later ones read pixels of the run, which are white.
                uint32_t before = (uint32_t)(-nearX[k]) - 1;
                uint32_t reach = run - 1 < before ? run - 1 : before;
                uint32_t white = ZeroPixels(current + (ptrdiff_t)x + 1 + nearX[k], reach);
                if (white < reach) run = 1 + white;
            }
            uint32_t coded = coder.CodeZeros(current + x, run);
            if (coded != 0) {
                x += coded;
                context = inject[x] | nearBits(x);
                continue;
            }
        }
        int32_t pixel = coder.Code(context, current + x);
        if (pixel < 0) return pixel;
        if constexpr (Coder::kStoresPixels) current[x] = (uint8_t)pixel;
        ++x;
        context = ((context << 1) & kKeep) | (uint32_t)pixel | inject[x] | nearBits(x);
    }
    return 0;
}

// The custom path for the number of near AT pixels.
template <int Template, class Coder>
static inline int32_t CodeGenericRowCustomFor(const GenericCodingState& state, Coder& coder,
                                              const GenericRowView& view) {
    uint32_t width = state.width;
    if constexpr (!Coder::kStoresPixels) {
        // An encoder holds the whole row before coding it: it gathers them all.
        return CodeGenericRowCustom<Template, 0>(coder, view, width);
    } else {
        // GenericStateView points an AT pixel of the current row (AY = 0) at
        // the current row, the others at rows of the history.
        uint32_t near = 0;
        for (uint32_t k = 0; k < state.atCount; ++k) near += view.atRow[k] == view.current;
        if constexpr (GenericShape<Template>::kAtCount == 4) {
            switch (near) {
            case 0:
                return CodeGenericRowCustom<Template, 0>(coder, view, width);
            case 1:
                return CodeGenericRowCustom<Template, 1>(coder, view, width);
            case 2:
                return CodeGenericRowCustom<Template, 2>(coder, view, width);
            case 3:
                return CodeGenericRowCustom<Template, 3>(coder, view, width);
            default:
                return CodeGenericRowCustom<Template, 4>(coder, view, width);
            }
        } else {
            if (near == 0) return CodeGenericRowCustom<Template, 0>(coder, view, width);
            return CodeGenericRowCustom<Template, 1>(coder, view, width);
        }
    }
}

// Picks the row function for the state's template and shape.
template <class Coder>
static inline int32_t CodeGenericRowFor(const GenericCodingState& state, Coder& coder,
                                        const GenericRowView& view) {
    uint32_t width = state.width;
    if (state.nominalAt) {
        switch (state.gbTemplate) {
        case 0:
            return CodeGenericRowNominal<0>(coder, view, width);
        case 1:
            return CodeGenericRowNominal<1>(coder, view, width);
        case 2:
            return CodeGenericRowNominal<2>(coder, view, width);
        default:
            return CodeGenericRowNominal<3>(coder, view, width);
        }
    }
    if (view.skip == nullptr && !state.perPixel) {
        switch (state.gbTemplate) {
        case 0:
            return CodeGenericRowCustomFor<0>(state, coder, view);
        case 1:
            return CodeGenericRowCustomFor<1>(state, coder, view);
        case 2:
            return CodeGenericRowCustomFor<2>(state, coder, view);
        default:
            return CodeGenericRowCustomFor<3>(state, coder, view);
        }
    }
    if (view.skip != nullptr) {
        switch (state.gbTemplate) {
        case 0:
            return CodeGenericRowGeneral<0, true>(coder, view, width);
        case 1:
            return CodeGenericRowGeneral<1, true>(coder, view, width);
        case 2:
            return CodeGenericRowGeneral<2, true>(coder, view, width);
        default:
            return CodeGenericRowGeneral<3, true>(coder, view, width);
        }
    }
    switch (state.gbTemplate) {
    case 0:
        return CodeGenericRowGeneral<0, false>(coder, view, width);
    case 1:
        return CodeGenericRowGeneral<1, false>(coder, view, width);
    case 2:
        return CodeGenericRowGeneral<2, false>(coder, view, width);
    default:
        return CodeGenericRowGeneral<3, false>(coder, view, width);
    }
}

#endif
