// Huffman-coded dictionaries and text regions built by hand and loaded
// through the module: collective bitmaps stored and MMR-coded, standard
// and user tables picked by the flags, symbol ID tables with every run
// code, refined instances whose arithmetic-coded bitmaps sit in the
// Huffman data; checked against a model page and, where it decodes them,
// against jbig2dec. Malformed tables and data are refused.
#include "HuffmanSupport.h"
#include "MmrSupport.h"
#include "SymbolSupport.h"

#include "coding/MqEncoder.h"
#include "coding/RefinementEncoder.h"
#include "jbg2/Format.h"

namespace {

constexpr uint16_t kSdHuff = 0x0001, kSbHuff = 0x0001, kSbRefine = 0x0002;

// One height class of a dictionary: its symbols left to right, their
// pixels stored (stored) or MMR-coded as one collective bitmap.
struct HeightClass {
    std::vector<Pixels> symbols;
    bool stored = true;
};

// The collective bitmap of a class: its symbols side by side.
Pixels Collective(const HeightClass& c) {
    uint32_t width = 0, height = c.symbols.empty() ? 0 : c.symbols[0].height;
    for (const Pixels& s : c.symbols) width += s.width;
    Pixels all(width, height);
    uint32_t x = 0;
    for (const Pixels& s : c.symbols) {
        ComposeModel(&all, s, x, 0, 4);
        x += s.width;
    }
    return all;
}

// Huffman dictionary segment data: flags (SDHUFF set here), counts, then the
// classes with the height and width delta tables given, B.1 collective
// bitmap sizes and export runs of all symbols exported.
Bytes HuffmanDictionary(uint16_t flags, const TestTable& deltaHeight, const TestTable& deltaWidth,
                        const std::vector<HeightClass>& classes) {
    uint32_t count = 0;
    for (const HeightClass& c : classes) count += (uint32_t)c.symbols.size();
    ByteWriter header;
    header.Be16((uint16_t)(flags | kSdHuff)).Be32(count).Be32(count);
    BitWriter w;
    const TestTable& sizes = TestStandardTable(1);
    int64_t height = 0;
    for (const HeightClass& c : classes) {
        EXPECT_TRUE(deltaHeight.Value(&w, (int64_t)c.symbols[0].height - height));
        height = c.symbols[0].height;
        int64_t width = 0;
        for (const Pixels& s : c.symbols) {
            EXPECT_TRUE(deltaWidth.Value(&w, (int64_t)s.width - width));
            width = s.width;
        }
        deltaWidth.Oob(&w);
        Pixels all = Collective(c);
        if (c.stored) {
            sizes.Value(&w, 0);
            w.Align();
            for (uint32_t y = 0; y < all.height; ++y) {
                for (uint32_t x = 0; x < all.width; ++x) w.Bits(all.At(x, y), 1);
                w.Align();
            }
        } else {
            Bytes coded = Group4CodedBytes(all.width, all.height, all.data);
            EXPECT_FALSE(coded.empty());
            sizes.Value(&w, (int64_t)coded.size());
            w.Raw(coded);
        }
    }
    sizes.Value(&w, 0); // none of the symbols not exported, then all
    sizes.Value(&w, count);
    header.Raw(w.bytes);
    return header.bytes;
}

// Where an instance goes: symbol id with its top-left corner at (x, y),
// optionally refined to the given bitmap (offset dx, dy from the default
// placement of the reference).
struct Instance {
    uint32_t id, x, y;
    const Pixels* refined = nullptr;
    int32_t dx = 0, dy = 0;
};

// Arithmetic-coded refinement bitmaps, each its own coded stretch, the
// contexts going on from one to the next as a region's decoder keeps them.
class RefinementChunks {
  public:
    explicit RefinementChunks(const RefinementParams& params) {
        EXPECT_EQ(MqEncoderAllocate(&encoder_, kRefinementContexts), FR_SUCCESS);
        MqEncoderInit(&encoder_, kRefinementContexts);
        EXPECT_EQ(RefinementStateSetup(&state_, params, 0), FR_SUCCESS);
    }
    ~RefinementChunks() {
        MqEncoderRelease(&encoder_);
        RefinementStateRelease(&state_);
    }
    Bytes Code(const Pixels& target, const Pixels& reference, int64_t dx, int64_t dy) {
        std::string path = dir_.File("chunk.bin");
        OutputStream stream;
        EXPECT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
        MqEncoderInit(&encoder_, 0);
        RefinementReference ref{
            reference.data.data(), reference.width, reference.height, reference.width, dx, dy};
        EXPECT_EQ(RefinementEncodeBitmap(&state_, &encoder_, 0, &stream, ref, target.width,
                                         target.height, target.data.data(), target.width),
                  FR_SUCCESS);
        MqEncoderFlush(&encoder_, &stream);
        EXPECT_EQ(MqEncoderPutMarker(&encoder_, &stream), FR_SUCCESS);
        EXPECT_EQ(StreamClose(&stream), FR_SUCCESS);
        return ReadFileBytes(path);
    }

  private:
    static constexpr uint32_t kRefinementContexts = 8192;
    TempDir dir_;
    MqEncoder encoder_{};
    RefinementCodingState state_{};
};

// The tables a Huffman text region's instances are written with.
struct TextTables {
    const TestTable* firstS;
    const TestTable* deltaS;
    const TestTable* stripT;
    const TestTable* rdw = nullptr;
    const TestTable* rdh = nullptr;
    const TestTable* rdx = nullptr;
    const TestTable* rdy = nullptr;
    const TestTable* size = nullptr;
};

// Huffman text region segment data over symbols (all of the store, in
// order): one strip, top-left corners, OR; the instances in order of their
// y then x, each row of instances one strip of its own.
Bytes HuffmanTextRegion(uint32_t width, uint32_t height, uint16_t huffmanFlags,
                        const TextTables& tables, const std::vector<uint32_t>& codeLengths,
                        const std::vector<const Pixels*>& symbols,
                        const std::vector<Instance>& instances, uint8_t refinementTemplate = 1) {
    bool refine = tables.rdw != nullptr;
    TextFlags flags;
    flags.extra =
        (uint16_t)(kSbHuff | (refine ? kSbRefine : 0) | (refine ? refinementTemplate << 15 : 0));
    ByteWriter header;
    header.Raw(RegionInfoBytes(width, height, 0, 0, 0)).Be16(flags.Bits()).Be16(huffmanFlags);
    if (refine && refinementTemplate == 0) header.Raw({0xFF, 0xFF, 0xFF, 0xFF});
    header.Be32((uint32_t)instances.size());
    BitWriter w;
    TestTable ids = WriteSymbolIdTable(&w, codeLengths);
    RefinementChunks chunks(RefinementParams{refinementTemplate, {-1, -1, -1, -1}, 0});
    // The first T value is taken negative; 1 suits every T table.
    int64_t stripT = -1, firstS = 0;
    EXPECT_TRUE(tables.stripT->Value(&w, 1));
    for (size_t i = 0; i < instances.size();) {
        uint32_t y = instances[i].y;
        EXPECT_TRUE(tables.stripT->Value(&w, (int64_t)y - stripT));
        stripT = y;
        int64_t curS = 0;
        for (bool first = true; i < instances.size() && instances[i].y == y; ++i, first = false) {
            const Instance& in = instances[i];
            if (first) {
                EXPECT_TRUE(tables.firstS->Value(&w, (int64_t)in.x - firstS));
                firstS = in.x;
            } else {
                EXPECT_TRUE(tables.deltaS->Value(&w, (int64_t)in.x - curS));
            }
            EXPECT_TRUE(ids.Value(&w, in.id));
            const Pixels* drawn = symbols[in.id];
            if (refine) {
                w.Bits(in.refined != nullptr ? 1 : 0, 1);
                if (in.refined != nullptr) {
                    const Pixels& base = *symbols[in.id];
                    int64_t dw = (int64_t)in.refined->width - base.width;
                    int64_t dh = (int64_t)in.refined->height - base.height;
                    EXPECT_TRUE(tables.rdw->Value(&w, dw));
                    EXPECT_TRUE(tables.rdh->Value(&w, dh));
                    EXPECT_TRUE(tables.rdx->Value(&w, in.dx));
                    EXPECT_TRUE(tables.rdy->Value(&w, in.dy));
                    Bytes coded =
                        chunks.Code(*in.refined, base, (dw >> 1) + in.dx, (dh >> 1) + in.dy);
                    EXPECT_TRUE(tables.size->Value(&w, (int64_t)coded.size()));
                    w.Raw(coded);
                    drawn = in.refined;
                }
            }
            // The next S counts from this instance's right edge.
            curS = (int64_t)in.x + drawn->width - 1;
        }
        tables.deltaS->Oob(&w);
    }
    header.Raw(w.bytes);
    return header.bytes;
}

class HuffmanRegionsTest : public KernelCheckedTest {
  protected:
    // Loads the file and compares with the page; through jbig2dec too when
    // asked and installed.
    void ExpectPage(const Bytes& file, const Pixels& page, bool peer) {
        ExpectDecodesTo(dir_, file, page, peer);
    }
    Pixels Model(uint32_t width, uint32_t height, const std::vector<const Pixels*>& symbols,
                 const std::vector<Instance>& instances) {
        Pixels page(width, height);
        for (const Instance& in : instances)
            ComposeModel(&page, in.refined != nullptr ? *in.refined : *symbols[in.id], in.x, in.y);
        return page;
    }
    TempDir dir_;
};

constexpr uint32_t kWidth = 90, kHeight = 48;

std::vector<HeightClass> SixSymbols() {
    return {
        {{RandomPixels(1, 4, 5, 50), RandomPixels(2, 6, 5, 50)}, true},
        {{RandomPixels(5, 1, 7, 50), RandomPixels(3, 3, 7, 50), RandomPixels(4, 9, 7, 50)}, false},
        {{RandomPixels(6, 5, 10, 50)}, true}};
}

std::vector<const Pixels*> SymbolsOf(const std::vector<std::vector<HeightClass>*>& dictionaries) {
    std::vector<const Pixels*> all;
    for (auto* classes : dictionaries)
        for (const HeightClass& c : *classes)
            for (const Pixels& s : c.symbols) all.push_back(&s);
    return all;
}

TEST_F(HuffmanRegionsTest, StandardTablesStoredAndMmrCollectiveBitmaps) {
    std::vector<HeightClass> classes = SixSymbols();
    std::vector<const Pixels*> symbols = SymbolsOf({&classes});
    std::vector<Instance> instances = {{0, 2, 1},   {1, 9, 1},   {5, 20, 1}, {2, 3, 15},
                                       {3, 8, 15},  {4, 30, 15}, {1, 2, 30}, {0, 70, 30},
                                       {3, 75, 37}, {5, 1, 37}};
    // Instances of a row are written left to right.
    std::sort(instances.begin(), instances.end(), [](const Instance& a, const Instance& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    TextTables tables{&TestStandardTable(6), &TestStandardTable(8), &TestStandardTable(11)};
    Bytes file =
        FileBuilder()
            .PageInfo(kWidth, kHeight)
            .Segment(SEGMENT_SYMBOL_DICTIONARY, 1,
                     HuffmanDictionary(0, TestStandardTable(4), TestStandardTable(2), classes))
            .Referring(SEGMENT_IMMEDIATE_TEXT, 1, {1},
                       HuffmanTextRegion(kWidth, kHeight, 0, tables, {2, 2, 2, 3, 4, 4}, symbols,
                                         instances))
            .EndOfPage()
            .bytes();
    ExpectPage(file, Model(kWidth, kHeight, symbols, instances), true);
}

TEST_F(HuffmanRegionsTest, UserTablesAndEveryRunCode) {
    // Dictionary 1: height deltas through table 5, widths through a user
    // table. Dictionary 2: 24 symbols of one class. The text region takes
    // its first S and S delta tables from two user tables, T through table
    // 13, and codes 8 of its 30 symbols: repeats, short and long zero runs.
    CodeTableFields widths{true, 3, 4, -8, 8, {{2, 2}, {2, 2}, {3, 2}, {3, 2}}, 4, 4, 3};
    CodeTableFields firstS{false, 4, 5, -64, 192, {{2, 6}, {1, 7}, {3, 6}}, 4, 4, 0};
    CodeTableFields deltaS{true, 3, 3, 0, 16, {{2, 1}, {2, 1}, {3, 2}, {3, 3}}, 4, 4, 3};
    TestTable widthTable = TableOf(widths), firstTable = TableOf(firstS);
    TestTable deltaTable = TableOf(deltaS);
    std::vector<HeightClass> first = SixSymbols();
    std::vector<HeightClass> second(1);
    for (uint32_t i = 0; i < 24; ++i)
        second[0].symbols.push_back(RandomPixels(10 + i, 1 + i % 5, 3, 60));
    second[0].stored = false;
    // Widths go up and down within a class: table 3 codes negative deltas.
    std::vector<const Pixels*> symbols = SymbolsOf({&first, &second});
    std::vector<uint32_t> lengths(30, 0);
    for (uint32_t id : {0, 1, 2, 3, 4, 5, 20, 29}) lengths[id] = 3;
    std::vector<Instance> instances = {{29, 1, 2},  {20, 6, 2},  {0, 12, 2},  {5, 40, 2},
                                       {3, 60, 12}, {4, 64, 12}, {2, 80, 12}, {1, 5, 30}};
    uint16_t textFlags = 3 /* FS user */ | 3 << 2 /* DS user */ | 2 << 4 /* DT table 13 */;
    TextTables tables{&firstTable, &deltaTable, &TestStandardTable(13)};
    Bytes file =
        FileBuilder()
            .PageInfo(kWidth, kHeight)
            .Segment(SEGMENT_TABLES, 1, CodeTableData(widths))
            .Segment(SEGMENT_TABLES, 1, CodeTableData(firstS))
            .Segment(SEGMENT_TABLES, 1, CodeTableData(deltaS))
            .Referring(SEGMENT_SYMBOL_DICTIONARY, 1, {1},
                       HuffmanDictionary(1 << 2 | 3 << 4, TestStandardTable(5), widthTable, first))
            .Segment(SEGMENT_SYMBOL_DICTIONARY, 1,
                     HuffmanDictionary(1 << 4, TestStandardTable(4), TestStandardTable(3), second))
            .Referring(
                SEGMENT_IMMEDIATE_TEXT, 1, {2, 4, 3, 5},
                HuffmanTextRegion(kWidth, kHeight, textFlags, tables, lengths, symbols, instances))
            .EndOfPage()
            .bytes();
    ExpectPage(file, Model(kWidth, kHeight, symbols, instances), true);
}

TEST_F(HuffmanRegionsTest, RefinedInstancesInTheHuffmanData) {
    std::vector<HeightClass> classes = SixSymbols();
    std::vector<const Pixels*> symbols = SymbolsOf({&classes});
    // Three refined instances (grown, shrunk, moved) around plain ones: the
    // second and third decode only with the contexts the first left.
    Pixels grown = RandomPixels(40, 11, 8, 45), shrunk = RandomPixels(41, 2, 6, 45);
    Pixels moved = *symbols[5];
    moved.At(2, 3) ^= 1;
    std::vector<Instance> instances = {
        {0, 2, 1},  {1, 9, 1, &grown, 1, -1},    {2, 30, 1},
        {3, 4, 20}, {4, 20, 20, &shrunk, -1, 0}, {5, 40, 20, &moved, 0, 1}};
    for (uint8_t grTemplate : {0, 1}) {
        for (uint16_t deltas : {0, 1}) { // tables 14 or 15 for the four deltas
            SCOPED_TRACE("template " + std::to_string(grTemplate) + ", deltas " +
                         std::to_string(deltas));
            const TestTable& delta = TestStandardTable(14 + deltas);
            TextTables tables{&TestStandardTable(6),
                              &TestStandardTable(8),
                              &TestStandardTable(11),
                              &delta,
                              &delta,
                              &delta,
                              &delta,
                              &TestStandardTable(1)};
            uint16_t huffmanFlags =
                (uint16_t)(deltas << 6 | deltas << 8 | deltas << 10 | deltas << 12);
            if (deltas == 0) {
                // Table 14 codes only -2 to 2.
                bool fits = true;
                for (const Instance& in : instances) {
                    if (in.refined == nullptr) continue;
                    int64_t dw = (int64_t)in.refined->width - symbols[in.id]->width;
                    fits = fits && dw >= -2 && dw <= 2;
                }
                if (!fits) continue;
            }
            Bytes file = FileBuilder()
                             .PageInfo(kWidth, kHeight)
                             .Segment(SEGMENT_SYMBOL_DICTIONARY, 1,
                                      HuffmanDictionary(0, TestStandardTable(4),
                                                        TestStandardTable(2), classes))
                             .Referring(SEGMENT_IMMEDIATE_TEXT, 1, {1},
                                        HuffmanTextRegion(kWidth, kHeight, huffmanFlags, tables,
                                                          {2, 2, 2, 3, 4, 4}, symbols, instances,
                                                          grTemplate))
                             .EndOfPage()
                             .bytes();
            ExpectPage(file, Model(kWidth, kHeight, symbols, instances), false);
        }
    }
}

// Region data with its coded part replaced (after the header bytes).
Bytes WithCoded(const Bytes& data, size_t headerBytes, const Bytes& coded) {
    Bytes out = data;
    out.resize(headerBytes + coded.size());
    std::copy(coded.begin(), coded.end(), out.begin() + (std::ptrdiff_t)headerBytes);
    return out;
}

TEST_F(HuffmanRegionsTest, MalformedTablesAndDataAreRefused) {
    std::vector<HeightClass> classes = SixSymbols();
    std::vector<const Pixels*> symbols = SymbolsOf({&classes});
    std::vector<Instance> instances = {{0, 2, 1}, {1, 9, 1}, {5, 20, 12}};
    TextTables tables{&TestStandardTable(6), &TestStandardTable(8), &TestStandardTable(11)};
    Bytes dictionary = HuffmanDictionary(0, TestStandardTable(4), TestStandardTable(2), classes);
    Bytes text =
        HuffmanTextRegion(kWidth, kHeight, 0, tables, {2, 2, 2, 3, 4, 4}, symbols, instances);
    constexpr size_t kTextHeader = 17 + 2 + 2 + 4; // region, flags, Huffman flags, count
    auto file = [&](const Bytes& dictionaryData, const Bytes& textData) {
        return FileBuilder()
            .PageInfo(kWidth, kHeight)
            .Segment(SEGMENT_SYMBOL_DICTIONARY, 1, dictionaryData)
            .Referring(SEGMENT_IMMEDIATE_TEXT, 1, {1}, textData)
            .EndOfPage()
            .bytes();
    };
    auto withTextFlags = [&](uint16_t flags) {
        Bytes changed = text;
        changed[19] = (uint8_t)(flags >> 8);
        changed[20] = (uint8_t)flags;
        return changed;
    };
    // Symbol ID tables written by hand: run-code lengths (all 6 but the
    // first 29 of 5 bits), then the given run codes.
    auto idTable = [&](const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
        BitWriter w;
        std::vector<TestLine> lines;
        for (int i = 0; i < 35; ++i) lines.push_back({i, i < 29 ? 5u : 6u, 0});
        for (const TestLine& line : lines) w.Bits(line.prefixLength, 4);
        TestTable runTable(lines);
        for (auto [code, field] : runs) {
            runTable.Value(&w, code);
            if (code == 32) w.Bits(field, 2);
            if (code == 33) w.Bits(field, 3);
            if (code == 34) w.Bits(field, 7);
        }
        w.Align();
        w.Raw(Bytes(16, 0));
        return WithCoded(text, kTextHeader, w.bytes);
    };
    Bytes cutDictionary(dictionary.begin(), dictionary.end() - 6);
    Bytes reservedHeights = dictionary;
    reservedHeights[1] = kSdHuff | 2 << 2;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"a user table that is not referred to", file(dictionary, withTextFlags(3 << 2))},
        {"a reserved first S selection", file(dictionary, withTextFlags(2))},
        {"run code 32 with nothing to repeat", file(dictionary, idTable({{32, 0}}))},
        {"zero runs past the symbols", file(dictionary, idTable({{2, 0}, {34, 0}}))},
        {"code lengths that are no prefix code",
         file(dictionary, idTable({{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}))},
        {"text data cut inside the instances",
         file(dictionary, Bytes(text.begin(), text.end() - 3))},
        {"dictionary data cut inside a collective bitmap", file(cutDictionary, text)},
        {"a reserved height delta selection", file(reservedHeights, text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image;
        EXPECT_EQ(LoadBytes(dir_, c.file, &image), FR_INVALID_FORMAT);
    }
    // The unmodified file loads.
    HostImage image;
    EXPECT_EQ(LoadBytes(dir_, file(dictionary, text), &image), FR_SUCCESS);
}

} // namespace
