// Reading the JBIG2 images of PDF files: the wild PDFs of ../shared against
// the streams taken out of them by other means, the embedded stream's
// wrapping as a file, and hostile PDFs.
#include "HostLoad.h"
#include "PdfInput.h"
#include "PdfSupport.h"

#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <dirent.h>
#include <map>

namespace {

// One stream file, with the PDF object number parsed from its name; that number is what ties it to
// an image listed by PdfFile.
struct WildStream {
    int object;
    std::string file;
};

// The files of ../shared/wild/files/ taken from DOC.pdf: DOC-objN.jb2, or
// pdfreal-DOC-objN.jb2 for the real-world PDFs.
std::vector<WildStream> WildStreamsOf(const std::string& document) {
    std::vector<WildStream> streams;
    std::string directory = SharedPath("wild/files");
    DIR* listing = opendir(directory.c_str());
    // A missing folder gives an empty list and no error here; the count of compared streams at the
    // end of the test is what notices.
    if (listing == nullptr) return streams;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        for (const std::string& prefix : {document + "-obj", "pdfreal-" + document + "-obj"}) {
            // Asks for at least one digit and the four characters of .jb2 after the prefix. This
            // also keeps the length computed on the next line from wrapping below zero, and
            // std::stoi from getting an empty string.
            if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 5) continue;
            // For document a and file a-obj12.jb2 the prefix has 5 characters and the name 11, so
            // 11 - 5 - 4 = 2 characters are taken: 12.
            std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            // Rejects names that merely share the prefix, and whatever std::stoi would throw on or
            // read only in part.
            if (number.find_first_not_of("0123456789") != std::string::npos) continue;
            if (name.compare(name.size() - 4, 4, ".jb2") != 0) continue;
            streams.push_back({std::stoi(number), directory + "/" + name});
        }
    }
    closedir(listing);
    return streams;
}

// Gives the names without .pdf, in whatever order the folder lists them. They serve both to open
// the PDF and as the prefix of its stream files.
std::vector<std::string> WildPdfs() {
    std::vector<std::string> names;
    DIR* listing = opendir(SharedPath("wild/pdf").c_str());
    if (listing == nullptr) return names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
            names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(listing);
    return names;
}

// A stream the wild folder took although its filters do not end in
// /JBIG2Decode ([/JBIG2Decode /DCTDecode]): not one of the PDF's JBIG2 images.
bool NotListed(const std::string& document) {
    return document == "pdfium-bug_552046";
}

TEST(PdfInput, WildPdfsGiveTheWrappedStreamsAndTheirPixels) {
    SKIP_WITHOUT_SHARED("wild/pdf");
    std::vector<std::string> documents = WildPdfs();
    // Guards against an unreadable or partly filled folder, with which the loop would pass after
    // checking little or nothing.
    EXPECT_EQ(documents.size(), 31u);
    size_t compared = 0, decoded = 0;
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        PdfFile pdf;
        std::string error;
        // Null data with a size of 0 has the PDF read from its path; the tests further down pass
        // the bytes and use the name for messages.
        ASSERT_TRUE(
            pdf.Open(SharedPath("wild/pdf/" + document + ".pdf"), nullptr, 0, 1 << 30, &error))
            << error;
        std::map<int, PdfImage> byObject;
        for (const PdfImage& image : pdf.images()) {
            // The second member of emplace's result is false if the object number is already
            // there, so an image listed twice is caught here.
            EXPECT_TRUE(byObject.emplace(image.objectNumber, image).second) << "listed twice";
            EXPECT_GE(image.page, 1u);
        }
        for (const WildStream& wild : WildStreamsOf(document)) {
            SCOPED_TRACE(wild.file);
            auto found = byObject.find(wild.object);
            if (NotListed(document)) {
                EXPECT_EQ(found, byObject.end());
                continue;
            }
            ASSERT_NE(found, byObject.end()) << "object " << wild.object << " not listed";
            Bytes globals, stream;
            ASSERT_TRUE(pdf.ReadImage(found->second, &globals, &stream, &error)) << error;
            Bytes wrapped = ReadFileBytes(wild.file);
            // Byte for byte, so this covers the PDF filters undone by ReadImage as well as the
            // file header and the end segments added around the stream.
            EXPECT_EQ(HostWrapEmbedded(globals, stream), wrapped);
            // A globals stream may be empty (one wild PDF's is).
            if (!found->second.hasGlobals) {
                EXPECT_TRUE(globals.empty());
            }
            ++compared;

            HostImage fromFile, fromPdf;
            // Loads the stream twice, once wrapped as a file and once as globals and data from the
            // PDF, so that the two ways into the decoder can be held against each other.
            int32_t fileResult = HostLoad(Module(), wild.file, HostLoadOptions{}, &fromFile);
            int32_t pdfResult = HostLoadEmbedded(Module(), globals, stream, &fromPdf, &error);
            // The stream is read as an embedded stream, the wrapped file as a
            // file: the same page or the same refusal of a feature; a
            // malformed stream may fail for a different reason.
            if (fileResult == FR_SUCCESS || fileResult == FR_UNSUPPORTED) {
                EXPECT_EQ(pdfResult, fileResult) << error;
            } else {
                EXPECT_NE(pdfResult, FR_SUCCESS);
            }
            if (fileResult != FR_SUCCESS) continue;
            // Counts only streams whose pixels are compared, so that the test cannot pass with
            // every stream refused.
            ++decoded;
            EXPECT_TRUE(fromPdf.SamePixels(fromFile));
            // The size decoded from the JBIG2 page must agree with the size listed for the PDF
            // image.
            EXPECT_EQ((int64_t)fromPdf.width, found->second.width);
            EXPECT_EQ((int64_t)fromPdf.height, found->second.height);
        }
    }
    EXPECT_EQ(compared, 119u); // all but the one not listed
    EXPECT_GT(decoded, 0u);
}

TEST(PdfInput, EmbeddedStreamsAreWrappedAsOnePageFiles) {
    // Flag 0x01 marks the sequential organisation, in which each segment's data follows its
    // header; the second argument is the page count.
    Bytes header = FileHeaderBytes(0x01, 1);
    // The 19 is the length of the page information data, which PageInfoData supplies; the two have
    // to stay in step.
    Bytes pageInfo = SegmentHeaderBytes(0, SEGMENT_PAGE_INFORMATION, 1, 19);
    Bytes pageData = PageInfoData(16, 8);
    // Numbered 3 and not 1, so that the end of file expected after it, 4, shows that numbering
    // goes on from the stream's own last segment.
    Bytes endOfPage3 = SegmentHeaderBytes(3, SEGMENT_END_OF_PAGE, 1, 0);
    Bytes endOfFile4 = SegmentHeaderBytes(4, SEGMENT_END_OF_FILE, 0, 0);
    // Numbered 2 although it comes first in the file. In the first case the added segments are
    // still expected as 1 and 2, since they count on from the page information's 0, the last
    // segment, and not from the highest number.
    Bytes dictionary = SegmentHeaderBytes(2, SEGMENT_SYMBOL_DICTIONARY, 1, 0);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Bytes page = join({pageInfo, pageData});
    const struct {
        const char* what;
        // Inputs and expected result of the wrapping. In the last case the stream has a file
        // header of its own, so it must come back unchanged: the globals are left out and no end
        // segments are added.
        Bytes globals, stream, file;
    } cases[] = {
        {"both end segments added, numbered after the last", dictionary, page,
         join({header, dictionary, page, SegmentHeaderBytes(1, SEGMENT_END_OF_PAGE, 1, 0),
               SegmentHeaderBytes(2, SEGMENT_END_OF_FILE, 0, 0)})},
        {"the stream's end of page kept",
         {},
         join({page, endOfPage3}),
         join({header, page, endOfPage3, endOfFile4})},
        {"nothing added",
         {},
         join({page, endOfPage3, endOfFile4}),
         join({header, page, endOfPage3, endOfFile4})},
        {"a file already", dictionary, join({header, page}), join({header, page})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostWrapEmbedded(c.globals, c.stream), c.file);
    }
    HostImage image;
    std::string error;
    ASSERT_EQ(HostLoadEmbedded(Module(), {}, BlankPageStream(16, 8), &image, &error), FR_SUCCESS)
        << error;
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
}

// Encodes for the PDF filter ASCIIHexDecode: two digits per byte, so 0x4F becomes 4F, and a
// closing > as the end mark. The line break after each 32 bytes is white space that the filter
// ignores.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 32 == 31) text += '\n';
    }
    return text + ">";
}

// The filters before /JBIG2Decode are undone, those of the globals too; an
// image drawn on two pages and through a form is listed once, for the first.
TEST(PdfInput, FiltersBeforeJbig2DecodeAreUndone) {
    // Page association 0 makes the segment global, belonging to no single page, as segments in a
    // globals stream must be.
    Bytes globals = SegmentHeaderBytes(0, SEGMENT_SYMBOL_DICTIONARY, 0, 0);
    Bytes stream = BlankPageStream(24, 12);
    // Deflated first and hex-encoded second, because a PDF lists filters in the order of decoding:
    // /ASCIIHexDecode is undone first, then /FlateDecode.
    std::string hexDeflated = Hex(Deflated(stream));
    PdfBuilder pdf;
    AddCatalog(&pdf);
    // Objects are added before those that refer to them, since the number returned here goes into
    // the image dictionaries, and those of the images into the form and the page.
    int globalsObject = pdf.AddStream("/Filter /FlateDecode", Deflated(globals));
    int plain = pdf.AddStream(ImageEntries(24, 12, "", globalsObject), stream);
    int filtered =
        pdf.AddStream(ImageEntries(24, 12, "/ASCIIHexDecode /FlateDecode", globalsObject),
                      Bytes(hexDeflated.begin(), hexDeflated.end()));
    int form = pdf.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << "
                             "/XObject << /A " +
                                 std::to_string(plain) + " 0 R >> >>",
                             Bytes{'/', 'A', ' ', 'D', 'o'});
    // The page draws three objects, but the image plain is reached both through the form and
    // directly, so two images are expected.
    SetPage(&pdf, {filtered, form, plain});
    Bytes file = pdf.Build();

    PdfFile reader;
    std::string error;
    ASSERT_TRUE(reader.Open("filters.pdf", file.data(), file.size(), 1 << 20, &error)) << error;
    ASSERT_EQ(reader.images().size(), 2u);
    for (const PdfImage& image : reader.images()) {
        SCOPED_TRACE(image.objectNumber);
        EXPECT_EQ(image.page, 1u);
        EXPECT_EQ(image.width, 24);
        EXPECT_EQ(image.height, 12);
        EXPECT_TRUE(image.hasGlobals);
        EXPECT_EQ(image.globalsObject, globalsObject);
        Bytes readGlobals, readStream;
        ASSERT_TRUE(reader.ReadImage(image, &readGlobals, &readStream, &error)) << error;
        EXPECT_EQ(readGlobals, globals);
        EXPECT_EQ(readStream, stream);
    }
    // Past a limit smaller than the stream.
    Bytes globalsRead, streamRead;
    // Opening still succeeds with a limit of 20 bytes; the limit takes effect when a stream is
    // read, and the message has to state it.
    ASSERT_TRUE(reader.Open("filters.pdf", file.data(), file.size(), 20, &error)) << error;
    EXPECT_FALSE(reader.ReadImage(reader.images()[0], &globalsRead, &streamRead, &error));
    EXPECT_NE(error.find("more than 20 bytes"), std::string::npos) << error;
}

// Opens the bytes and reads every image; the last error, empty when all
// were read.
std::string OpenAndReadAll(const Bytes& bytes, uint64_t limit, size_t* images) {
    PdfFile pdf;
    std::string error;
    // Returns before the count is set, so the caller must start it at 0, as the cut-short case
    // relies on.
    if (!pdf.Open("test.pdf", bytes.data(), bytes.size(), limit, &error)) return error;
    *images = pdf.images().size();
    // The count is already stored at this point, which is why the inflating PDF can report one
    // image together with an error.
    for (const PdfImage& image : pdf.images()) {
        Bytes globals, stream;
        if (!pdf.ReadImage(image, &globals, &stream, &error)) return error;
    }
    return "";
}

TEST(PdfInput, HostilePdfsEndWithinTheirLimits) {
    Bytes sound = ManyImagesPdf(1);
    Bytes brokenXref = sound;
    std::string text(sound.begin(), sound.end());
    brokenXref.resize(text.rfind("xref"));
    for (const char* garbage : {"xref\n0 9\nnot an xref table\ntrailer\n<< >>\nstartxref\n99999\n"})
        brokenXref.insert(brokenXref.end(), garbage, garbage + strlen(garbage));
    // Too little to hold a usable PDF; the test asks only that the message name the file.
    Bytes cut(sound.begin(), sound.begin() + 40);
    const struct {
        const char* what;
        Bytes pdf;
        uint64_t limit;
        const char* error; // empty: read whole
        size_t images;
    } cases[] = {
        {"a broken cross-reference table, recovered", brokenXref, 1 << 20, "", 1},
        {"cut short", cut, 1 << 20, "test.pdf", 0},
        {"a stream that inflates past the limit", InflatingPdf(64), 1 << 20,
         "more than 1048576 bytes, the limit that --max-memory sets", 1},
        {"forms that draw each other", FormLoopPdf(), 1 << 20, "", 1},
        {"2000 images", ManyImagesPdf(2000), 1 << 20, "", 2000},
    };
    // The forms that draw each other have to come to an end as well: a walk that followed them
    // without noting where it had been would never return from this loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t images = 0;
        std::string error = OpenAndReadAll(c.pdf, c.limit, &images);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // Checked for failed reads too, so a PDF that lists its image but cannot deliver it is
        // told apart from one that does not open.
        EXPECT_EQ(images, c.images);
    }
}

} // namespace
