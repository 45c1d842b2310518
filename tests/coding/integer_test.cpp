// Integer arithmetic coding: the decisions each value becomes, and round
// trips of mixed values, OOBs and symbol IDs in every context window.
#include "CoderSupport.h"

#include "coding/IntegerCoder.h"

#include <climits>
#include <random>

namespace {

class IntegerTest : public KernelCheckedTest {};

// Codes the given decisions the way an IAx coder places them: context
// windowStart + PREV, PREV following the IAx rule.
void EncodeDecisions(MqEncoder* encoder, OutputStream* stream, uint32_t windowStart,
                     const std::vector<int>& decisions) {
    uint32_t prev = 1;
    for (int d : decisions) {
        MqEncode(encoder, windowStart + prev, (uint32_t)d, stream);
        prev = prev < 256 ? (prev << 1 | d) : (((prev << 1 | d) & 511) | 256);
    }
}

std::vector<int> Bits(int count, int value) {
    return std::vector<int>(count, value);
}

// The count low bits of value, most significant first.
std::vector<int> BitsOf(uint32_t value, int count) {
    std::vector<int> bits;
    for (int i = count - 1; i >= 0; --i) bits.push_back(value >> i & 1);
    return bits;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct DecisionCase {
    const char* name;
    bool oob;
    int32_t value;
    std::vector<int> decisions;
};

TEST_F(IntegerTest, ValuesBecomeTheirDecisions) {
    const DecisionCase cases[] = {
        {"0", false, 0, {0, 0, 0, 0}},
        {"OOB", true, 0, {1, 0, 0, 0}},
        {"-5", false, -5, {1, 1, 0, 0, 0, 0, 1}},
        {"3", false, 3, {0, 0, 1, 1}},
        {"4", false, 4, {0, 1, 0, 0, 0, 0, 0}},
        {"19", false, 19, {0, 1, 0, 1, 1, 1, 1}},
        {"20", false, 20, Join({{0, 1, 1, 0}, Bits(6, 0)})},
        {"4435", false, 4435, Join({{0, 1, 1, 1, 1, 0}, Bits(12, 1)})},
        {"4436", false, 4436, Join({{0, 1, 1, 1, 1, 1}, Bits(32, 0)})},
        {"INT32_MAX", false, INT32_MAX, Join({{0, 1, 1, 1, 1, 1}, BitsOf(INT32_MAX - 4436, 32)})},
        {"-340", false, -340, Join({{1, 1, 1, 1, 1, 0}, Bits(12, 0)})},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = EncodeToBytes(kDictionaryContexts, [&](MqEncoder* e, OutputStream* s) {
            EncodeDecisions(e, s, kIadwWindow, c.decisions);
        });
        Bytes actual = EncodeToBytes(kDictionaryContexts, [&](MqEncoder* e, OutputStream* s) {
            IntegerCoder coder = MakeIaxCoder(kIadwWindow);
            if (c.oob) {
                EncodeOob(e, &coder, s);
            } else {
                EncodeInteger(e, &coder, c.value, s);
            }
        });
        EXPECT_EQ(actual, expected);
        BytesDecoder d(actual, kDictionaryContexts);
        IntegerCoder coder = MakeIaxCoder(kIadwWindow);
        uint32_t magnitude = 99;
        int32_t sign = 0;
        ASSERT_EQ(DecodeInteger(&d.decoder, d.file, &coder, &magnitude, &sign), 1);
        if (c.oob) {
            EXPECT_EQ(magnitude, 0u);
            EXPECT_EQ(sign, -1);
        } else {
            EXPECT_EQ((int64_t)sign * magnitude, c.value);
        }
    }
}

TEST_F(IntegerTest, AllOnesValueFieldWrapsTo4435) {
    Bytes coded = EncodeToBytes(kDictionaryContexts, [&](MqEncoder* e, OutputStream* s) {
        EncodeDecisions(e, s, kIadhWindow, Join({{0, 1, 1, 1, 1, 1}, Bits(32, 1)}));
    });
    BytesDecoder d(coded, kDictionaryContexts);
    IntegerCoder coder = MakeIaxCoder(kIadhWindow);
    uint32_t magnitude = 0;
    int32_t sign = 0;
    ASSERT_EQ(DecodeInteger(&d.decoder, d.file, &coder, &magnitude, &sign), 1);
    EXPECT_EQ(magnitude, 4435u);
    EXPECT_EQ(sign, 1);
}

TEST_F(IntegerTest, WindowsKeepEveryPrevApart) {
    // With SBSYMCODELEN 3 the IADT window starts at 8: its first decision
    // (PREV 1) lands in context 9, not in IAID's context 1.
    uint32_t length = 3;
    BytesDecoder d(Bytes(16, 0), (uint32_t)TextRegionContexts(length));
    IntegerCoder iadt = MakeIaxCoder(IadtWindow(length));
    uint32_t magnitude;
    int32_t sign;
    ASSERT_EQ(DecodeInteger(&d.decoder, d.file, &iadt, &magnitude, &sign), 1);
    EXPECT_EQ(IadtWindow(length), 8u);
    EXPECT_NE(d.decoder.contexts[9], 0) << "PREV 1 adapts context 9";
    EXPECT_EQ(d.decoder.contexts[1], 0);
    EXPECT_EQ(d.decoder.contexts[8], 0);
}

TEST_F(IntegerTest, PrevStaysInsideItsWindowForLongValues) {
    // A 32-bit value: after PREV passes 255 it stays in 256..511.
    Bytes coded = EncodeToBytes(kDictionaryContexts, [&](MqEncoder* e, OutputStream* s) {
        IntegerCoder coder = MakeIaxCoder(kIaexWindow);
        EncodeInteger(e, &coder, -2000000000, s);
        EXPECT_GE(coder.prev, 256u);
        EXPECT_LE(coder.prev, 511u);
    });
    BytesDecoder d(coded, kDictionaryContexts);
    IntegerCoder coder = MakeIaxCoder(kIaexWindow);
    uint32_t magnitude;
    int32_t sign;
    ASSERT_EQ(DecodeInteger(&d.decoder, d.file, &coder, &magnitude, &sign), 1);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(magnitude, 2000000000u);
    for (uint32_t i = kIaexWindow + 512; i < kDictionaryContexts; ++i)
        ASSERT_EQ(d.decoder.contexts[i], 0) << "context " << i << " outside every window";
}

TEST_F(IntegerTest, SymbolIdCodeLengths) {
    EXPECT_EQ(SymbolCodeLength(0), 1u);
    EXPECT_EQ(SymbolCodeLength(1), 1u);
    EXPECT_EQ(SymbolCodeLength(2), 1u);
    EXPECT_EQ(SymbolCodeLength(3), 2u);
    EXPECT_EQ(SymbolCodeLength(256), 8u);
    EXPECT_EQ(SymbolCodeLength(257), 9u);
    EXPECT_EQ(SymbolCodeLength(0xFFFFFFFFu), 32u);
    EXPECT_EQ(TextRegionContexts(1), 2u + 2048u);
    // SBSYMCODELEN 1: one decision in context windowStart + 1.
    Bytes coded = EncodeToBytes(TextRegionContexts(1), [&](MqEncoder* e, OutputStream* s) {
        IntegerCoder iaid = MakeIaidCoder(1);
        EncodeSymbolId(e, &iaid, 1, 1, s);
        EXPECT_NE(e->contexts[1], 0);
        EXPECT_EQ(e->contexts[0], 0);
    });
    BytesDecoder d(coded, (uint32_t)TextRegionContexts(1));
    IntegerCoder iaid = MakeIaidCoder(1);
    uint32_t id = 7;
    ASSERT_EQ(DecodeSymbolId(&d.decoder, d.file, &iaid, 1, &id), 1);
    EXPECT_EQ(id, 1u);
}

// A mix of values, OOBs and IDs over every coder of a text region and of a
// dictionary, coded in one segment each and decoded back.
struct Item {
    int coder; // index into the coder table; -1 is IAID
    bool oob;
    int32_t value;
};

std::vector<Item> RandomItems(uint32_t seed, int coders, uint32_t idLimit) {
    std::mt19937 random(seed);
    const int32_t magnitudes[] = {0, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, 70000, INT32_MAX};
    std::vector<Item> items;
    for (int i = 0; i < 3000; ++i) {
        Item item{};
        item.coder = (int)(random() % (coders + (idLimit ? 1 : 0))) - (idLimit ? 1 : 0);
        if (item.coder < 0) {
            item.value = (int32_t)(random() % idLimit);
        } else {
            item.oob = random() % 10 == 0;
            int32_t m = magnitudes[random() % 13];
            item.value = random() % 2 ? -m : m;
            if (m == INT32_MAX && random() % 2) item.value = INT32_MIN + 1;
        }
        items.push_back(item);
    }
    return items;
}

void RoundTrip(const std::vector<uint32_t>& windows, uint32_t length, uint32_t contexts,
               const std::vector<Item>& items) {
    Bytes coded = EncodeToBytes(contexts, [&](MqEncoder* e, OutputStream* s) {
        std::vector<IntegerCoder> coders;
        for (uint32_t w : windows) coders.push_back(MakeIaxCoder(w));
        IntegerCoder iaid = MakeIaidCoder(length);
        for (const Item& item : items) {
            if (item.coder < 0) {
                EncodeSymbolId(e, &iaid, (uint32_t)item.value, length, s);
            } else if (item.oob) {
                EncodeOob(e, &coders[item.coder], s);
            } else {
                EncodeInteger(e, &coders[item.coder], item.value, s);
            }
        }
    });
    BytesDecoder d(coded, contexts);
    std::vector<IntegerCoder> coders;
    for (uint32_t w : windows) coders.push_back(MakeIaxCoder(w));
    IntegerCoder iaid = MakeIaidCoder(length);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (item.coder < 0) {
            uint32_t id = 0;
            ASSERT_EQ(DecodeSymbolId(&d.decoder, d.file, &iaid, length, &id), 1);
            ASSERT_EQ(id, (uint32_t)item.value) << i;
            continue;
        }
        uint32_t magnitude = 0;
        int32_t sign = 0;
        ASSERT_EQ(DecodeInteger(&d.decoder, d.file, &coders[item.coder], &magnitude, &sign), 1);
        if (item.oob) {
            ASSERT_TRUE(magnitude == 0 && sign == -1) << i;
        } else {
            ASSERT_EQ((int64_t)sign * magnitude, item.value) << i;
        }
    }
}

TEST_F(IntegerTest, MixedRoundTripsInTextRegionWindows) {
    for (uint32_t length : {1u, 5u, 9u}) {
        SCOPED_TRACE(length);
        RoundTrip({IadtWindow(length), IafsWindow(length), IadsWindow(length), IaitWindow(length)},
                  length, (uint32_t)TextRegionContexts(length),
                  RandomItems(length, 4, 1u << length));
    }
}

TEST_F(IntegerTest, MixedRoundTripsInDictionaryWindows) {
    RoundTrip({kIadhWindow, kIadwWindow, kIaexWindow}, 1, kDictionaryContexts,
              RandomItems(7, 3, 0));
}

TEST_F(IntegerTest, FailedDecisionGivesZero) {
    BytesDecoder d({0x12}, kDictionaryContexts);
    IntegerCoder coder = MakeIaxCoder(kIadhWindow);
    uint32_t magnitude;
    int32_t sign;
    int32_t result = 1;
    for (int i = 0; i < 100 && result == 1; ++i)
        result = DecodeInteger(&d.decoder, d.file, &coder, &magnitude, &sign);
    EXPECT_EQ(result, 0);
}

} // namespace
