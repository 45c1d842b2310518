// PBM files are read straight from the file into their images. Whatever the
// file holds, that read must give what reading its bytes in memory gives:
// the same images, or the same refusal.
#include "ImageFiles.h"
#include "TestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Builds a raw PBM from the header text and a byte pattern, then drops the last cut bytes; cut
// must not exceed the total length. The width and height given here set only the amount of data,
// so they have to agree with the header unless a mismatch is wanted.
Bytes P4(uint32_t width, uint32_t height, const std::string& header, size_t cut = 0) {
    Bytes bytes = Text(header);
    size_t stride = (width + 7) / 8;
    // As 37 is odd, the pattern repeats only after 256 bytes, so shifted or swapped rows show up.
    // It also fills the padding bits: at width 13 the fourth byte is 3 x 37 + 11 = 122, whose low
    // three bits are not zero, and both readers must treat them alike.
    for (size_t i = 0; i < stride * height; ++i) bytes.push_back((uint8_t)(i * 37 + 11));
    bytes.resize(bytes.size() - cut);
    return bytes;
}

// Reads the same content by both ways and compares results, messages and pixels. The path is also
// passed as the name for the read from memory, as otherwise the messages would differ in their
// prefix.
void ExpectSameAsInMemory(const std::string& path, const Bytes& bytes) {
    ImageReadResult fromFile, fromMemory;
    std::string fileError, memoryError;
    bool fileOk = ReadImageFile(path, ImageFormat::Unknown, &fromFile, &fileError);
    bool memoryOk = ReadImageBytes(bytes.data(), bytes.size(), path, ImageFormat::Unknown,
                                   &fromMemory, &memoryError);
    ASSERT_EQ(fileOk, memoryOk) << fileError << " / " << memoryError;
    EXPECT_EQ(fileError, memoryError);
    // Checked even when both reads failed, so a refusal must leave the same number of pages either
    // way. It has to stop here on a difference, because the loop indexes both lists by one count.
    ASSERT_EQ(fromFile.pages.size(), fromMemory.pages.size());
    for (size_t i = 0; i < fromFile.pages.size(); ++i) {
        EXPECT_EQ(fromFile.pages[i].width, fromMemory.pages[i].width);
        EXPECT_EQ(fromFile.pages[i].height, fromMemory.pages[i].height);
        EXPECT_TRUE(fromFile.pages[i].bits == fromMemory.pages[i].bits);
    }
}

TEST(PbmFileRead, GivesWhatTheBytesInMemoryGive) {
    // A row takes (70001 + 7) / 8 = 8751 bytes, and the three rows 26253.
    Bytes big = P4(70001, 3, "P4\n70001 3\n"); // rows past the read buffer
    Bytes two = P4(9, 2, "P4 9 2\n");
    // Puts a line break, a comment and a vertical tab between the two images, which a reader has
    // to skip before it finds the next P4.
    Bytes second = P4(13, 3, "\n# between\n\vP4\n13 3\n");
    two.insert(two.end(), second.begin(), second.end());
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"odd width", P4(13, 5, "P4\n13 5\n")},
        {"comments in the header", P4(21, 4, "P4\n# made by hand\n21 # width\n4\n")},
        {"rows past the buffer", big},
        {"two images", two},
        {"no pixels", Text("P4\n0 0\n")},
        {"plain", Text("P1\n# plain\n5 3\n1 0 1 0 1\n0000 0\n1\n1\n1\n1\n1\n")},
        {"plain, odd spacing", Text("P1 3 2 101\t\r\n010\n")},
        {"P4 cut short", P4(13, 5, "P4\n13 5\n", 1)},
        {"P4 without its last byte of white space", Text("P4\n8 1")},
        {"plain cut short", Text("P1\n4 2\n1010\n10")},
        {"plain, bad pixel", Text("P1\n2 1\n12\n")},
        {"bad header", Text("P4\n12\n")},
        {"second image cut short",
         [] {
             // The first image is whole and the second lacks one of its two bytes, so the reader
             // fails with a good page already read. Both ways must then agree on what becomes of
             // that page.
             Bytes b = P4(8, 2, "P4\n8 2\n");
             Bytes c = P4(8, 2, "P4\n8 2\n", 1);
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }()},
        {"huge promise", Text("P4\n4000000000 4000000000\n\xff")},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("in.pbm");
        WriteFileBytes(path, c.bytes);
        ExpectSameAsInMemory(path, c.bytes);
        // A memory file, as standard input and pipes become.
        int fd = memfd_create("pbm", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Leaves the descriptor's offset at the end of the data. The read below is not affected:
        // opening the /proc path gives a new file description that starts at 0.
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        ExpectSameAsInMemory("/proc/self/fd/" + std::to_string(fd), c.bytes);
        // The /proc path names this descriptor, so it must stay open until the comparison is over.
        close(fd);
    }
}

TEST(PbmFileRead, ReadPbmTakesTheFirstImageAndNamesTheFileOnFailure) {
    TempDir dir;
    std::string path = dir.File("one.pbm");
    Bytes bytes = P4(13, 5, "P4\n13 5\n");
    WriteFileBytes(path, bytes);
    HostImage fromFile, fromMemory;
    std::string error;
    ASSERT_TRUE(ReadPbm(path, &fromFile, &error)) << error;
    // Takes no name, unlike ReadPbm, whose messages are expected below to begin with the path.
    ASSERT_TRUE(ReadPbmBytes(bytes.data(), bytes.size(), &fromMemory, &error)) << error;
    EXPECT_TRUE(fromFile.bits == fromMemory.bits);
    // Cuts two bytes, the whole last row at width 13, from the same path that has just been read
    // successfully.
    WriteFileBytes(path, P4(13, 5, "P4\n13 5\n", 2));
    EXPECT_FALSE(ReadPbm(path, &fromFile, &error));
    EXPECT_EQ(error, path + ": PBM pixel data ends early");
    EXPECT_FALSE(ReadPbm(dir.File("missing.pbm"), &fromFile, &error));
    EXPECT_EQ(error, dir.File("missing.pbm") + ": no such file or directory");
}

} // namespace
