// The symbol dictionary and text region writers: their segments are read
// back with the module's own MQ, integer and generic decoders, value by
// value and pixel by pixel.
#include "CoderSupport.h"

#include "coding/GenericDecoder.h"
#include "coding/IntegerCoder.h"
#include "encode/TextRegionWriter.h"

#include <algorithm>
#include <random>
#include <string>

namespace {

class WritersTest : public KernelCheckedTest {};

// Indexed by SDTEMPLATE, each row holding x, y pairs. Template 0 uses all four pairs; the others
// use only the first, and their remaining entries are zero.
const int8_t kNominalAt[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

// Runs a writer on a fresh output stream and returns the file's bytes.
template <class Writer> Bytes WriteSegment(Writer write, FilterResult expected = FR_SUCCESS) {
    // The stream is closed before the file is read back, so the bytes returned are those of a
    // finished file. The temporary directory lives until the return, which keeps the path valid
    // for the read. On an expected refusal the same steps run, and the result is whatever reached
    // the file by then.
    TempDir dir;
    std::string path = dir.File("segment.bin");
    OutputStream stream;
    EXPECT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
    EXPECT_EQ(write(&stream), expected);
    EXPECT_EQ(StreamClose(&stream), FR_SUCCESS);
    return ReadFileBytes(path);
}

// Symbols of a dictionary to write: per height class, width and bitmap.
struct Symbol {
    int32_t width;
    // One byte per pixel, 0 or 1, row after row with no padding, so the size is width times the
    // height of the group that holds the symbol.
    Bytes pixels;
};
struct Group {
    int32_t height;
    std::vector<Symbol> symbols;
};

// Owns the HeightClass records that point into the groups.
struct DictionaryRecords {
    // The records hold bare pointers to this object's lists and to the pixels inside the groups.
    // The groups must therefore outlive this object and keep their symbols unmoved, and a copy of
    // it would still point into the lists of the original.
    explicit DictionaryRecords(std::vector<Group>& groups) {
        for (Group& g : groups) {
            auto& widths = widthLists.emplace_back();
            auto& bitmaps = bitmapLists.emplace_back();
            for (Symbol& s : g.symbols) {
                widths.push_back(s.width);
                bitmaps.push_back(s.pixels.data());
            }
        }
        // A second pass, because taking data() of a list that is still growing could leave a
        // dangling pointer after a reallocation. Here every width and bitmap list has its final
        // size.
        for (size_t i = 0; i < groups.size(); ++i) {
            classes.push_back(HeightClass{groups[i].height, widthLists[i].data(),
                                          (uint32_t)groups[i].symbols.size(),
                                          bitmapLists[i].data()});
        }
    }
    std::vector<std::vector<int32_t>> widthLists;
    std::vector<std::vector<uint8_t*>> bitmapLists;
    std::vector<HeightClass> classes;
};

// Builds one group per entry of the shape, in the order given, with about a third of the pixels
// set. The standard fixes the sequence of mt19937 for a given seed, so a failing case can be
// repeated exactly.
std::vector<Group>
RandomGroups(uint32_t seed, const std::vector<std::pair<int32_t, std::vector<int32_t>>>& shape) {
    std::mt19937 random(seed);
    std::vector<Group> groups;
    for (const auto& [height, widths] : shape) {
        Group g{height, {}};
        for (int32_t w : widths) {
            Symbol s{w, Bytes((size_t)w * height)};
            for (auto& p : s.pixels) p = random() % 3 == 0;
            g.symbols.push_back(s);
        }
        groups.push_back(g);
    }
    return groups;
}

// What a dictionary segment says, decoded as the loader decodes it.
struct DecodedDictionary {
    uint32_t dataLength = 0, flags = 0, exported = 0, newSymbols = 0;
    Bytes at;
    // Every integer in the order it was read, across all the coders, so that comparing this list
    // checks the order of the fields as well as their values.
    std::vector<std::string> values; // "IADH 12", "IADW OOB", ...
    std::vector<Symbol> symbols;
    std::vector<uint32_t> heights;
    size_t codedBytes = 0;
    Bytes coded;
};

// Out-of-band is coded as a negative zero, the one value a plain number can't express. The product
// is taken in 64 bits because a signed sign times an unsigned 32-bit magnitude would be computed
// unsigned, turning -3 into 4294967293.
std::string Value(const char* coder, uint32_t magnitude, int32_t sign) {
    if (sign < 0 && magnitude == 0) return std::string(coder) + " OOB";
    return std::string(coder) + " " + std::to_string(sign * (int64_t)magnitude);
}

// Parses the fixed fields by offset, then runs a single MQ decoder over the rest. Integers and
// bitmaps share that decoder, so they must be read in exactly the order they were written; one
// value too many or too few upsets everything after it.
DecodedDictionary DecodeDictionary(const Bytes& segment) {
    DecodedDictionary out;
    // 23 bytes are an 11-byte segment header, 2 bytes of flags, one AT pair and two 4-byte counts,
    // which is the least that templates 1 to 3 need before any coded data.
    EXPECT_GE(segment.size(), 23u);
    if (segment.size() < 23) return out;
    EXPECT_EQ(segment[4], 0x00) << "type 0";
    EXPECT_EQ(segment[5], 0x00) << "no referred-to segments";
    EXPECT_EQ(segment[6], 1) << "page association";
    out.dataLength = LoadBe32(&segment[7]);
    EXPECT_EQ(out.dataLength, segment.size() - 11) << "the data length counts what follows";
    out.flags = (uint32_t)segment[11] << 8 | segment[12];
    // The template sits in bits 10 and 11 of the flags: 0x0C00 gives 3. It decides how many AT
    // bytes follow, and so where the two counts begin: at byte 21 for template 0 and at byte 15
    // for the others.
    uint8_t sdTemplate = (uint8_t)(out.flags >> 10 & 3);
    size_t atLength = sdTemplate == 0 ? 8 : 2;
    out.at.assign(segment.begin() + 13, segment.begin() + 13 + (long)atLength);
    size_t p = 13 + atLength;
    out.exported = LoadBe32(&segment[p]);
    out.newSymbols = LoadBe32(&segment[p + 4]);
    out.coded.assign(segment.begin() + (long)p + 8, segment.end());

    TempDir dir;
    WriteFileBytes(dir.File("coded.bin"), out.coded);
    int32_t file = OpenForReading(dir.File("coded.bin"));
    int8_t at[8] = {};
    for (size_t i = 0; i < atLength; ++i) at[i] = (int8_t)out.at[i];
    MqDecoder decoder{};
    GenericRegionDecoder generic{};
    // The 1 by 1 size is only a start, since the decoder is restarted with the real size before
    // each symbol.
    EXPECT_EQ(GenericDecoderSetup(&generic, &decoder, 1, 1, sdTemplate, at, 0, kDictionaryContexts),
              FR_SUCCESS);
    EXPECT_EQ(MqDecoderInit(&decoder, kDictionaryContexts, file), FR_SUCCESS);
    // Each kind of integer has its own window of contexts, so a value has to be read with the
    // coder it was written with.
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow), iadw = MakeIaxCoder(kIadwWindow),
                 iaex = MakeIaxCoder(kIaexWindow);
    uint32_t magnitude = 0;
    int32_t sign = 0;
    int32_t height = 0;
    while (out.symbols.size() < out.newSymbols) {
        if (DecodeInteger(&decoder, file, &iadh, &magnitude, &sign) != 1) break;
        out.values.push_back(Value("IADH", magnitude, sign));
        // Heights are coded as differences from the previous class, starting from 0. Classes of
        // 12, 9 and 30 rows arrive as 12, -3 and 21.
        height += sign * (int32_t)magnitude;
        // Widths are differences too, but start again from 0 in every class: 5, 3 and 8 arrive as
        // 5, -2 and 5.
        int32_t width = 0;
        for (;;) {
            if (DecodeInteger(&decoder, file, &iadw, &magnitude, &sign) != 1) break;
            out.values.push_back(Value("IADW", magnitude, sign));
            // This has to come before the width is used, because out-of-band also adds up to zero
            // and would otherwise pass for another symbol of the same width.
            if (sign < 0 && magnitude == 0) break;
            width += sign * (int32_t)magnitude;
            Symbol s{width, Bytes((size_t)width * height)};
            EXPECT_EQ(GenericDecoderRestart(&generic, (uint32_t)width, (uint32_t)height),
                      FR_SUCCESS);
            EXPECT_EQ(GenericDecodeRows(&generic, s.pixels.data(), (size_t)width, file),
                      FR_SUCCESS);
            out.symbols.push_back(s);
            out.heights.push_back((uint32_t)height);
            // Greater than, not equal: after the last declared symbol the loop must go round once
            // more to read the out-of-band value that closes its class. Only a surplus symbol
            // stops it here.
            if (out.symbols.size() > out.newSymbols) break;
        }
    }
    // The export flags are run lengths that alternate between symbols left out and symbols
    // exported, beginning with those left out. Exporting all of 5 symbols is therefore 0 then 5.
    // The runs end once they cover every new symbol; a zero run adds nothing and the loop goes on.
    uint32_t total = 0;
    while (total < out.newSymbols) {
        if (DecodeInteger(&decoder, file, &iaex, &magnitude, &sign) != 1) break;
        out.values.push_back(Value("IAEX", magnitude, sign));
        if (sign < 0) break;
        total += magnitude;
    }
    GenericDecoderRelease(&generic);
    KernelFileClose(file);
    return out;
}

// Points into the records, which must outlive the result. All eight AT values are copied whatever
// the template, so the array passed in needs eight elements even where only two count.
SymbolDictionaryInput DictionaryInput(DictionaryRecords& records, uint8_t sdTemplate,
                                      const int8_t* at, uint32_t flags = 0) {
    SymbolDictionaryInput input{};
    input.heightClasses = records.classes.data();
    input.heightClassCount = (uint32_t)records.classes.size();
    input.flags = flags;
    input.sdTemplate = sdTemplate;
    for (int i = 0; i < 8; ++i) input.atBytes[i] = at[i];
    return input;
}

// The size is tested first so that an empty or one-byte input yields false instead of an index out
// of range.
bool EndsWithMarker(const Bytes& bytes) {
    return bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xAC;
}

TEST_F(WritersTest, DictionaryDecodesBackValueByValueAndPixelByPixel) {
    const int8_t movedAt0[8] = {-1, 0, -4, -1, 3, -2, -2, -3};
    const int8_t movedAt3[8] = {-3, 0};
    // Each template is run with its nominal AT pixels, and templates 0 and 3 again with moved
    // ones. The seed depends on the template alone, so the two runs of a template code the same
    // bitmaps and differ only in their AT pixels.
    struct Case {
        uint8_t sdTemplate;
        const int8_t* at;
    } cases[] = {{0, kNominalAt[0]}, {1, kNominalAt[1]}, {2, kNominalAt[2]},
                 {3, kNominalAt[3]}, {0, movedAt0},      {3, movedAt3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("SDTEMPLATE " + std::to_string(c.sdTemplate));
        std::vector<Group> groups =
            RandomGroups(c.sdTemplate + 11, {{12, {5, 3, 8}}, {9, {4}}, {30, {2}}});
        DictionaryRecords records(groups);
        SymbolDictionaryInput input = DictionaryInput(records, c.sdTemplate, c.at);
        Bytes segment =
            WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&input, s, 7); });
        EXPECT_EQ(LoadBe32(segment.data()), 7u);
        DecodedDictionary got = DecodeDictionary(segment);
        // The heights 12, 9 and 30 are out of order on purpose of the check: the -3 shows that
        // classes are coded in the order given and not sorted by height.
        std::vector<std::string> values = {"IADH 12",  "IADW 5", "IADW -2",  "IADW 5",  "IADW OOB",
                                           "IADH -3",  "IADW 4", "IADW OOB", "IADH 21", "IADW 2",
                                           "IADW OOB", "IAEX 0", "IAEX 5"};
        EXPECT_EQ(got.values, values);
        EXPECT_EQ(got.exported, 5u);
        EXPECT_EQ(got.newSymbols, 5u);
        // Flattened in group order, which is the order the decoder collects symbols in, so the two
        // lists can be compared index by index.
        std::vector<Symbol> written;
        for (const Group& g : groups)
            written.insert(written.end(), g.symbols.begin(), g.symbols.end());
        ASSERT_EQ(got.symbols.size(), written.size());
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(got.symbols[i].width, written[i].width);
            EXPECT_EQ(got.symbols[i].pixels, written[i].pixels) << "symbol " << i;
        }
        EXPECT_TRUE(EndsWithMarker(segment));
    }
}

TEST_F(WritersTest, DictionaryDataHeadersAndMarker) {
    std::vector<Group> groups = RandomGroups(3, {{6, {4, 4}}});
    DictionaryRecords records(groups);
    const int8_t custom0[8] = {1, -1, -2, -1, 3, -3, -4, -2};
    // The 9s lie beyond the one pair that template 3 uses. They must not show up in the segment,
    // where the counts follow directly after the first two values.
    const int8_t custom3[8] = {-2, -1, 9, 9, 9, 9, 9, 9};

    SymbolDictionaryInput input0 = DictionaryInput(records, 0, custom0);
    Bytes segment0 =
        WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&input0, s, 2); });
    ByteWriter want0;
    want0.Be16(0x0000);
    for (int8_t a : custom0) want0.U8((uint8_t)a);
    want0.Be32(2).Be32(2);
    // Bytes 11 to 28 are 2 of flags, 8 of AT values and 8 of counts. For template 3 the same
    // fields end at byte 22, as there are only 2 AT bytes.
    EXPECT_EQ(Bytes(segment0.begin() + 11, segment0.begin() + 29), want0.bytes);

    SymbolDictionaryInput input3 = DictionaryInput(records, 3, custom3);
    Bytes segment3 =
        WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&input3, s, 2); });
    ByteWriter want3;
    // 0x0C00 is template 3 shifted left by 10, and 0xFE and 0xFF are -2 and -1 as signed bytes.
    want3.Be16(0x0C00).U8(0xFE).U8(0xFF).Be32(2).Be32(2);
    EXPECT_EQ(Bytes(segment3.begin() + 11, segment3.begin() + 23), want3.bytes);
    DecodedDictionary got3 = DecodeDictionary(segment3);
    ASSERT_EQ(got3.symbols.size(), 2u);
    EXPECT_EQ(got3.symbols[1].pixels, groups[0].symbols[1].pixels);

    // Without the marker the coded data is the same, minus its last bytes.
    SymbolDictionaryInput bare = DictionaryInput(records, 0, custom0, 1);
    Bytes unmarked =
        WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&bare, s, 2); });
    ASSERT_TRUE(EndsWithMarker(segment0));
    // A last FLUSH byte of 0xFF is followed by 0xAC alone.
    size_t marker = unmarked.back() == 0xFF ? 1 : 2;
    EXPECT_EQ(unmarked.size() + marker, segment0.size());
    // The comparison starts at byte 11 because the data length in bytes 7 to 10 differs between
    // the two segments by the size of the marker.
    EXPECT_EQ(Bytes(unmarked.begin() + 11, unmarked.end()),
              Bytes(segment0.begin() + 11, segment0.end() - (long)marker));
    EXPECT_EQ(LoadBe32(&unmarked[7]), unmarked.size() - 11);
}

TEST_F(WritersTest, LoneSymbolIsWrittenTwiceSoEveryDecoderReadsOneBitIds) {
    std::vector<Group> groups = RandomGroups(8, {{7, {6}}});
    DictionaryRecords records(groups);
    SymbolDictionaryInput input = DictionaryInput(records, 0, kNominalAt[0]);
    Bytes segment =
        WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&input, s, 2); });
    DecodedDictionary got = DecodeDictionary(segment);
    EXPECT_EQ(got.exported, 2u);
    EXPECT_EQ(got.newSymbols, 2u);
    // The second copy has the same width as the first, hence the difference of 0, and both copies
    // count as new and as exported.
    std::vector<std::string> values = {"IADH 7",   "IADW 6", "IADW 0",
                                       "IADW OOB", "IAEX 0", "IAEX 2"};
    EXPECT_EQ(got.values, values);
    ASSERT_EQ(got.symbols.size(), 2u);
    EXPECT_EQ(got.symbols[0].pixels, groups[0].symbols[0].pixels);
    EXPECT_EQ(got.symbols[1].pixels, groups[0].symbols[0].pixels);
}

TEST_F(WritersTest, DictionaryRefusesAtPixelsNotYetCoded) {
    std::vector<Group> groups = RandomGroups(5, {{3, {3}}});
    DictionaryRecords records(groups);
    // An AT pixel may only name a pixel decoded earlier: one in a row above, or one to the left in
    // the same row. An offset of 0, 0 is the very pixel being coded.
    const int8_t origin[8] = {0, 0};
    const int8_t right[8] = {2, 0};
    const int8_t left[8] = {-1, 0};
    // The first three pairs are valid and only the fourth points ahead, so the refusal shows that
    // template 0 has its last pair checked too.
    const int8_t a4Ahead[8] = {3, -1, -3, -1, 2, -2, 1, 0};
    // Template 4 is paired with an AT pixel that template 1 accepts, so its refusal can only come
    // from the template number.
    struct Case {
        uint8_t sdTemplate;
        const int8_t* at;
        FilterResult expected;
    } cases[] = {{1, origin, FR_INVALID_PARAMETER},
                 {2, right, FR_INVALID_PARAMETER},
                 {0, a4Ahead, FR_INVALID_PARAMETER},
                 {4, left, FR_INVALID_PARAMETER},
                 {1, left, FR_SUCCESS},
                 {0, kNominalAt[0], FR_SUCCESS}};
    for (const Case& c : cases) {
        SymbolDictionaryInput input = DictionaryInput(records, c.sdTemplate, c.at);
        WriteSegment([&](OutputStream* s) { return WriteSymbolDictionary(&input, s, 2); },
                     c.expected);
    }
}

// A text region read back as the loader reads it: every integer in order,
// and each instance's symbol and position.
struct DecodedText {
    uint32_t width = 0, height = 0, instanceCount = 0, flags = 0;
    uint8_t regionFlags = 0;
    std::vector<std::string> values;
    // Width and height are left at 0, since the segment itself carries neither for an instance.
    std::vector<SymbolInstance> placed; // symbol number, x, y
    bool endsWithOob = false;
    Bytes segment;
};

// Decodes a text region of either layout. Without heights: a save's,
// strips of 4 rows and T each instance's top. With them: a document's,
// strips of one row (no IAIT) and T an instance's bottom row, so that it
// is placed at T - height + 1.
DecodedText DecodeText(const Bytes& segment, uint32_t symbolCount,
                       const std::vector<int32_t>& widths,
                       const std::vector<int32_t>* heights = nullptr) {
    DecodedText out;
    out.segment = segment;
    // 35 bytes are a 12-byte segment header, 17 bytes of region information, 2 bytes of flags and
    // a 4-byte instance count. The header is one byte longer than a dictionary's because it names
    // a referred-to segment; 0x20 at byte 5 holds the count of 1 in its top three bits.
    EXPECT_GE(segment.size(), 35u);
    if (segment.size() < 35) return out;
    EXPECT_EQ(segment[4], 0x06);
    EXPECT_EQ(segment[5], 0x20);
    EXPECT_EQ(segment[7], 1);
    EXPECT_EQ(LoadBe32(&segment[8]), segment.size() - 12) << "the data length counts what follows";
    out.width = LoadBe32(&segment[12]);
    out.height = LoadBe32(&segment[16]);
    EXPECT_EQ(LoadBe32(&segment[20]), 0u);
    EXPECT_EQ(LoadBe32(&segment[24]), 0u);
    out.regionFlags = segment[28];
    out.flags = (uint32_t)segment[29] << 8 | segment[30];
    out.instanceCount = LoadBe32(&segment[31]);
    Bytes coded(segment.begin() + 35, segment.end());

    // The length of a symbol ID sets both the number of contexts and where each coder's window
    // lies, so a wrong symbol count would spoil every integer and not just the IDs.
    uint32_t length = SymbolCodeLength(symbolCount);
    BytesDecoder d(coded, (uint32_t)TextRegionContexts(length));
    IntegerCoder iaid = MakeIaidCoder(length), iadt = MakeIaxCoder(IadtWindow(length)),
                 iafs = MakeIaxCoder(IafsWindow(length)), iads = MakeIaxCoder(IadsWindow(length)),
                 iait = MakeIaxCoder(IaitWindow(length));
    uint32_t magnitude = 0;
    int32_t sign = 0;
    // Leaves the magnitude and sign behind for the caller. Out-of-band returns 0 just as a real
    // zero does, so only those two variables tell them apart.
    auto next = [&](const char* name, IntegerCoder* coder) {
        EXPECT_EQ(DecodeInteger(&d.decoder, d.file, coder, &magnitude, &sign), 1);
        out.values.push_back(Value(name, magnitude, sign));
        return sign * (int32_t)magnitude;
    };
    const int32_t strips = heights != nullptr ? 1 : 4;
    // The first value is negated and the first strip's difference is then added, both in units of
    // strips. With 1 and 2 and strips of 4 rows that is -4 + 8 = 4, and an IAIT of 1 puts the
    // instance at row 5.
    int32_t stripT = -strips * next("IADT", &iadt);
    int32_t firstS = 0, curS = 0;
    uint32_t placed = 0;
    while (placed < out.instanceCount) {
        stripT += strips * next("IADT", &iadt);
        bool first = true;
        while (placed < out.instanceCount) {
            if (first) {
                // Relative to the first instance of the previous strip, not to the last one
                // placed, which is why it is kept apart from the running position.
                firstS += next("IAFS", &iafs);
                curS = firstS;
                first = false;
            } else {
                int32_t ds = next("IADS", &iads);
                if (sign < 0 && magnitude == 0) break;
                // The 3 is the offset stored in bits 10 to 14 of the region's flags. After a
                // symbol of width 4 at x = 0 the position is 3, so a coded 0 places the next at 3
                // + 0 + 3 = 6.
                curS += ds + 3;
            }
            int32_t t = heights != nullptr ? stripT : stripT + next("IAIT", &iait);
            uint32_t id = 0;
            EXPECT_EQ(DecodeSymbolId(&d.decoder, d.file, &iaid, length, &id), 1);
            out.values.push_back("IAID " + std::to_string(id));
            // Turns the bottom row into the top: bottom row 7 with height 3 gives 7 - 2 = 5. An ID
            // outside the list counts as height 1, so a bad ID fails the comparison later and not
            // the lookup here.
            if (heights != nullptr) t -= (id < heights->size() ? (*heights)[id] : 1) - 1;
            out.placed.push_back(SymbolInstance{(int32_t)id, curS, t, 0, 0});
            // Moves to the last column of the symbol just placed, from which the next difference
            // is measured.
            if (id < widths.size()) curS += widths[id] - 1;
            ++placed;
        }
    }
    // The loops stop on the instance count, before the value that closes the last strip. It is
    // read here so that a missing out-of-band value is noticed.
    next("IADS", &iads);
    out.endsWithOob = sign < 0 && magnitude == 0;
    return out;
}

struct TextCase {
    const char* name;
    uint32_t symbolCount;
    std::vector<SymbolInstance> instances; // symbol number, x, y, width, height
    // Only this many values are compared. An empty list compares none, leaving such a case to the
    // checks on positions and fields.
    std::vector<std::string> expected;     // leading values, when given
};

TEST_F(WritersTest, TextRegionPlacesEveryInstanceWhereItWas) {
    const TextCase cases[] = {
        {"one symbol, one instance",
         1,
         {{0, 7, 5, 3, 3}},
         {"IADT 1", "IADT 2", "IAFS 7", "IAIT 1", "IAID 0"}},
        {"rows 0-3 share a strip, row 4 opens the next",
         3,
         {{0, 0, 0, 4, 4}, {1, 6, 1, 4, 4}, {2, 12, 2, 4, 4}, {0, 18, 3, 4, 4}, {1, 2, 4, 4, 4}},
         {"IADT 0", "IADT 0", "IAFS 0", "IAIT 0", "IAID 0", "IADS 0", "IAIT 1", "IAID 1", "IADS 0",
          "IAIT 2", "IAID 2", "IADS 0", "IAIT 3", "IAID 0", "IADS OOB", "IADT 1", "IAFS 2",
          "IAIT 0", "IAID 1"}},
        {"first instance at y = 10",
         2,
         {{1, 4, 10, 2, 2}},
         {"IADT 2", "IADT 4", "IAFS 4", "IAIT 2"}},
        {"a later instance left of an earlier one",
         2,
         {{0, 20, 8, 5, 5}, {1, 3, 9, 5, 5}},
         {"IADT 2", "IADT 4", "IAFS 20", "IAIT 0", "IAID 0", "IADS -24", "IAIT 1", "IAID 1"}},
        {"256 symbols: 8-bit IDs",
         256,
         {{255, 1, 1, 1, 1}, {0, 5, 1, 1, 1}, {128, 9, 40, 1, 1}},
         {}},
        {"257 symbols: 9-bit IDs",
         257,
         {{256, 1, 1, 1, 1}, {255, 5, 1, 1, 1}, {1, 9, 1000, 1, 1}},
         {}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SymbolInstance> instances = c.instances;
        std::vector<int32_t> widths(c.symbolCount, 1);
        // The decoder knows one width per symbol, so a case must give every instance of a symbol
        // the same size. Symbols that no instance uses keep width 1.
        for (const SymbolInstance& i : instances) widths[(size_t)i.symbolNumber] = i.width;
        TextRegionInput input{
            instances.data(), (uint32_t)instances.size(), c.symbolCount, 64, 1100, 0, 0};
        // A zeroed dictionary is enough here, as the symbol count comes from the region's input.
        SymbolDictionaryInput dictionary{};
        Bytes segment = WriteSegment(
            [&](OutputStream* s) { return WriteTextRegion(&input, &dictionary, s, 3, 2); });
        ASSERT_GE(segment.size(), 12u);
        EXPECT_EQ(LoadBe32(segment.data()), 3u);
        EXPECT_EQ(segment[6], 2) << "refers to the dictionary";
        DecodedText got = DecodeText(segment, c.symbolCount, widths);
        EXPECT_EQ(got.width, 64u);
        EXPECT_EQ(got.height, 1100u);
        EXPECT_EQ(got.regionFlags, 0x03) << "XNOR";
        // Bits 10 to 14 hold the offset 3, bits 2 and 3 the strip size as a power of two, here 2
        // for 4 rows, and bits 4 and 5 the top left reference corner.
        EXPECT_EQ(got.flags, 0x0D18u);
        EXPECT_EQ(got.instanceCount, instances.size());
        ASSERT_EQ(got.placed.size(), instances.size());
        // Compared in the order given, without sorting: in this layout an instance left of an
        // earlier one stays behind it and gets a negative difference, -24 to go from column 24 to
        // x = 3.
        for (size_t i = 0; i < instances.size(); ++i) {
            EXPECT_EQ(got.placed[i].symbolNumber, instances[i].symbolNumber) << "instance " << i;
            EXPECT_EQ(got.placed[i].x, instances[i].x) << "instance " << i;
            EXPECT_EQ(got.placed[i].y, instances[i].y) << "instance " << i;
        }
        EXPECT_TRUE(got.endsWithOob);
        EXPECT_TRUE(EndsWithMarker(segment));
        // The smaller of the two sizes keeps the range valid when decoding yielded fewer values
        // than expected; the comparison then fails on length.
        std::vector<std::string> leading(got.values.begin(),
                                         got.values.begin() +
                                             (long)std::min(c.expected.size(), got.values.size()));
        EXPECT_EQ(leading, c.expected);
    }
}

TEST_F(WritersTest, TextRegionInRowsPlacesEveryInstanceWhereItWas) {
    const TextCase cases[] = {
        {"one symbol, one instance",
         1,
         {{0, 7, 5, 3, 3}},
         {"IADT 7", "IADT 14", "IAFS 7", "IAID 0"}},
        {"glyphs of one baseline share a strip, left to right, whatever their tops",
         3,
         {{1, 10, 2, 4, 6}, {0, 0, 4, 4, 4}, {2, 20, 3, 3, 5}, {0, 5, 10, 4, 4}},
         {"IADT 7", "IADT 14", "IAFS 0", "IAID 0", "IADS 4", "IAID 1", "IADS 4", "IAID 2",
          "IADS OOB", "IADT 6", "IAFS 5", "IAID 0"}},
        {"first instance at y = 10",
         2,
         {{1, 4, 10, 2, 2}},
         {"IADT 11", "IADT 22", "IAFS 4", "IAID 1"}},
        {"given right to left, coded left to right",
         2,
         {{0, 20, 8, 5, 5}, {1, 3, 8, 5, 5}},
         {"IADT 12", "IADT 24", "IAFS 3", "IAID 1", "IADS 10", "IAID 0"}},
        {"256 symbols: 8-bit IDs",
         256,
         {{255, 1, 1, 1, 1}, {0, 5, 1, 1, 1}, {128, 9, 40, 1, 1}},
         {}},
        {"257 symbols: 9-bit IDs",
         257,
         {{256, 1, 1, 1, 1}, {255, 5, 1, 1, 1}, {1, 9, 1000, 1, 1}},
         {}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SymbolInstance> instances = c.instances;
        std::vector<int32_t> widths(c.symbolCount, 1), heights(c.symbolCount, 1);
        for (const SymbolInstance& i : instances) {
            widths[(size_t)i.symbolNumber] = i.width;
            heights[(size_t)i.symbolNumber] = i.height;
        }
        TextRegionInput input{
            instances.data(), (uint32_t)instances.size(), c.symbolCount, 64, 1100, 0, 0};
        // Selects the layout in which T is the bottom row. In the second case the tops 2, 4 and 3
        // with heights 6, 4 and 5 all end on row 7 and share a strip, while the last instance ends
        // on row 13 and opens one with a difference of 6.
        input.rowsOfBottoms = true;
        SymbolDictionaryInput dictionary{};
        Bytes segment = WriteSegment(
            [&](OutputStream* s) { return WriteTextRegion(&input, &dictionary, s, 3, 2); });
        ASSERT_GE(segment.size(), 12u);
        EXPECT_EQ(LoadBe32(segment.data()), 3u);
        EXPECT_EQ(segment[6], 2) << "refers to the dictionary";
        DecodedText got = DecodeText(segment, c.symbolCount, widths, &heights);
        EXPECT_EQ(got.width, 64u);
        EXPECT_EQ(got.height, 1100u);
        EXPECT_EQ(got.regionFlags, 0x03) << "XNOR";
        // Differs from the other layout by 0x18: strips of one row, and the bottom left as
        // reference corner.
        EXPECT_EQ(got.flags, 0x0D00u);
        EXPECT_EQ(got.instanceCount, instances.size());
        ASSERT_EQ(got.placed.size(), instances.size());
        // Coded row by row of bottom edges, left to right.
        auto order = [](const SymbolInstance& a, const SymbolInstance& b) {
            int32_t ta = a.y + a.height - 1, tb = b.y + b.height - 1;
            return ta != tb ? ta < tb : a.x < b.x;
        };
        // Sorted only after writing, so the writer is given the instances in their original order.
        // No case has two instances with the same bottom row and x, so the expected order is
        // unambiguous.
        std::stable_sort(instances.begin(), instances.end(), order);
        for (size_t i = 0; i < instances.size(); ++i) {
            EXPECT_EQ(got.placed[i].symbolNumber, instances[i].symbolNumber) << "instance " << i;
            EXPECT_EQ(got.placed[i].x, instances[i].x) << "instance " << i;
            EXPECT_EQ(got.placed[i].y, instances[i].y) << "instance " << i;
        }
        EXPECT_TRUE(got.endsWithOob);
        EXPECT_TRUE(EndsWithMarker(segment));
        std::vector<std::string> leading(got.values.begin(),
                                         got.values.begin() +
                                             (long)std::min(c.expected.size(), got.values.size()));
        EXPECT_EQ(leading, c.expected);
    }
}

TEST_F(WritersTest, TextRegionNeedsItsDictionary) {
    // The instance is valid and fits the 8 by 8 region, which leaves the null dictionary as the
    // only reason to refuse. The empty file shows that the refusal comes before any header byte is
    // written.
    SymbolInstance one{0, 0, 0, 1, 1};
    TextRegionInput input{&one, 1, 1, 8, 8, 0, 0, 0, {0, 0}, 0, false};
    Bytes segment =
        WriteSegment([&](OutputStream* s) { return WriteTextRegion(&input, nullptr, s, 3, 2); },
                     FR_INVALID_PARAMETER);
    EXPECT_TRUE(segment.empty()) << "nothing written";
}

} // namespace
