#include "HostLoad.h"

#include "HostPages.h"
#include "OutputFile.h"
#include "SegmentWalker.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Be32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Receives the rows of one load into the host image.
struct Receiver {
    HostImage* image = nullptr;
    HostPageSize size;
    uint32_t rowsSeen = 0;
};

// The module's rows are checked before they are used: each must come once,
// in order, inside the page the file declares.
int32_t ReceiveRow(uint32_t, ToolkitBitmap* bitmap, const uint8_t* row, uint32_t, uint32_t rowIndex,
                   uint32_t rowCount, uint32_t) {
    auto* receiver = bitmap ? static_cast<Receiver*>(bitmap->owner) : nullptr;
    if (receiver == nullptr || row == nullptr || rowCount != 1 || rowIndex != receiver->rowsSeen ||
        rowIndex >= receiver->size.height)
        return FR_INVALID_FORMAT;
    HostImage* image = receiver->image;
    if (rowIndex == 0 && !image->Reset(receiver->size.width, receiver->size.height))
        return FR_NO_MEMORY;
    receiver->rowsSeen++;
    image->StoreRow(rowIndex, row);
    return FR_SUCCESS;
}

} // namespace

bool HostReadPageSize(const std::string& path, HostPageSize* size) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return false;
    FileSegmentSource source(file.get());
    FileHeaderFields fileHeader;
    if (!ReadFileHeader(source, &fileHeader)) return false;
    if (!fileHeader.sequential) return false; // headers first
    for (;;) {
        SegmentHeaderFields header;
        if (!ReadSegmentHeader(source, &header)) return false;
        if (header.type == SEGMENT_PAGE_INFORMATION && header.dataLength != 0) {
            uint8_t data[16];
            if (!source.Read(data, sizeof data)) return false;
            size->width = Be32(data);
            size->height = Be32(data + 4);
            size->xResolution = Be32(data + 8);
            size->yResolution = Be32(data + 12);
            return true;
        }
        if (header.type == SEGMENT_END_OF_PAGE || header.type == SEGMENT_END_OF_FILE) return false;
        // Where a segment of unknown length ends depends on how its coded
        // data is decoded: the first 0xFF 0xAC after its header may lie in
        // the region information, which the module does not take for coded
        // data. A walk that guessed could find another page than the
        // module, whose rows would then be shorter than the image's. Before
        // the page information no such segment belongs anyway.
        if (header.UnknownLength() || !source.Skip(header.dataLength)) return false;
    }
}

int32_t HostLoad(const HostModule& module, const std::string& path, const HostLoadOptions& options,
                 HostImage* image) {
    if (module.load == nullptr) return FR_UNSUPPORTED;
    Receiver receiver;
    receiver.image = image;
    HostReadPageSize(path, &receiver.size);
    *image = HostImage{};
    image->Reset(receiver.size.width, 0);

    ToolkitBitmap bitmap{};
    bitmap.width = receiver.size.width;
    bitmap.height = receiver.size.height;
    bitmap.orientation = 1;
    bitmap.owner = &receiver;
    LoadSettings settings{};
    settings.flags = options.tolerant ? LOAD_TOLERATE_SYMBOL_RANGE : 0;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = ReceiveRow;
    request.settings = &settings;
    int32_t result = module.load(&request);
    if (result == FR_SUCCESS && receiver.rowsSeen != receiver.size.height)
        result = FR_INVALID_FORMAT;
    if (result != FR_SUCCESS) {
        *image = HostImage{};
        return result;
    }
    image->xResolution = receiver.size.xResolution;
    image->yResolution = receiver.size.yResolution;
    return result;
}

namespace {

// The segments of an embedded stream: the highest segment number among
// them and whether an end of page and an end of file are there. A segment
// of unknown length ends the walk; its number still counts.
struct EmbeddedSegments {
    bool any = false, endOfPage = false, endOfFile = false;
    uint32_t highest = 0;
    void Note(const SegmentHeaderFields& header) {
        highest = any ? std::max(highest, header.number) : header.number;
        any = true;
    }
};

EmbeddedSegments ScanEmbedded(const std::vector<uint8_t>& bytes) {
    EmbeddedSegments segments;
    uint64_t stop = WalkSequentialSegments(bytes.data(), bytes.size(), 0,
                                           [&](const SegmentHeaderFields& header, uint64_t) {
                                               segments.Note(header);
                                               if (header.type == SEGMENT_END_OF_PAGE)
                                                   segments.endOfPage = true;
                                               if (header.type == SEGMENT_END_OF_FILE)
                                                   segments.endOfFile = true;
                                               return true;
                                           });
    SegmentHeaderFields last;
    if (stop < bytes.size() && ParseSegmentHeader(bytes.data(), bytes.size(), stop, &last))
        segments.Note(last);
    return segments;
}

void AppendBe32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back((uint8_t)(value >> shift));
}

// A segment with no data and no referred-to segments.
void AppendEmptySegment(std::vector<uint8_t>* bytes, uint32_t number, uint8_t type, uint8_t page) {
    AppendBe32(bytes, number);
    bytes->push_back(type);
    bytes->push_back(0); // no referred-to segments
    bytes->push_back(page);
    AppendBe32(bytes, 0);
}

// What goes around the globals and the stream in the wrapped file: the
// header before them, the end segments after; nothing for a stream that is
// a file already.
struct EmbeddedWrapping {
    bool asIs = false;
    std::vector<uint8_t> head, tail;
};

EmbeddedWrapping WrappingOf(const std::vector<uint8_t>& globals,
                            const std::vector<uint8_t>& stream) {
    EmbeddedWrapping wrapping;
    if (stream.size() >= sizeof kJbig2Id && memcmp(stream.data(), kJbig2Id, sizeof kJbig2Id) == 0) {
        wrapping.asIs = true;
        return wrapping;
    }
    wrapping.head.assign(kJbig2Id, kJbig2Id + sizeof kJbig2Id);
    wrapping.head.push_back(0x01); // sequential, page count known
    AppendBe32(&wrapping.head, 1);
    EmbeddedSegments before = ScanEmbedded(globals), segments = ScanEmbedded(stream);
    uint32_t next = 0;
    if (segments.any)
        next = segments.highest + 1;
    else if (before.any)
        next = before.highest + 1;
    if (!segments.endOfPage) AppendEmptySegment(&wrapping.tail, next++, SEGMENT_END_OF_PAGE, 1);
    if (!segments.endOfFile) AppendEmptySegment(&wrapping.tail, next, SEGMENT_END_OF_FILE, 0);
    return wrapping;
}

bool WriteAll(int descriptor, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t count = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += (size_t)count;
    }
    return true;
}

} // namespace

std::vector<uint8_t> HostWrapEmbedded(const std::vector<uint8_t>& globals,
                                      const std::vector<uint8_t>& stream) {
    EmbeddedWrapping wrapping = WrappingOf(globals, stream);
    if (wrapping.asIs) return stream;
    std::vector<uint8_t> file = wrapping.head;
    file.insert(file.end(), globals.begin(), globals.end());
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), wrapping.tail.begin(), wrapping.tail.end());
    return file;
}

namespace {

// A temporary file of the given pieces, removed when the object goes.
class TemporaryPieces {
  public:
    ~TemporaryPieces() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    // Writes the pieces one after another (no copy of them); false with
    // the reason in *error.
    bool Write(std::initializer_list<const std::vector<uint8_t>*> pieces, std::string* error) {
        const char* directory = getenv("TMPDIR");
        std::string path =
            std::string(directory && *directory ? directory : "/tmp") + "/jbg2-embedded-XXXXXX";
        int descriptor = mkstemp(path.data());
        if (descriptor < 0) {
            *error = path + ": cannot create the temporary file: " + ErrnoText(errno);
            return false;
        }
        path_ = path;
        bool written = true;
        for (const std::vector<uint8_t>* piece : pieces)
            written = written && WriteAll(descriptor, *piece);
        int writeError = errno;
        if (close(descriptor) != 0 && written) {
            written = false;
            writeError = errno;
        }
        if (!written) *error = path + ": cannot write the temporary file: " + ErrnoText(writeError);
        return written;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace

int32_t HostLoadEmbedded(const HostModule& module, const std::vector<uint8_t>& globals,
                         const std::vector<uint8_t>& stream, HostImage* image, std::string* error) {
    *image = HostImage{};
    // The module loads from paths: the stream and its globals go to
    // temporary files, removed after the load.
    EmbeddedWrapping wrapping = WrappingOf(globals, stream);
    TemporaryPieces streamFile, globalsFile;
    if (!streamFile.Write({&stream}, error)) return FR_FILE_WRITE;
    HostPageSource source;
    source.path = streamFile.path();
    if (!wrapping.asIs) {
        source.flags = JBG2_EMBEDDED_STREAM;
        if (!globals.empty()) {
            if (!globalsFile.Write({&globals}, error)) return FR_FILE_WRITE;
            source.globalsPath = globalsFile.path();
        }
    }
    LoadDiagnosis diagnosis = HostNoDiagnosis();
    int32_t result = HostLoadPage(module, source, 0, HostLoadOptions{}, image, &diagnosis);
    if (HostLacksPageOperations(result, diagnosis)) {
        // A module without page operations reads the stream wrapped as a
        // one-page file.
        TemporaryPieces wrapped;
        bool written =
            wrapping.asIs
                ? wrapped.Write({&stream}, error)
                : wrapped.Write({&wrapping.head, &globals, &stream, &wrapping.tail}, error);
        if (!written) return FR_FILE_WRITE;
        *image = HostImage{};
        return HostLoad(module, wrapped.path(), HostLoadOptions{}, image);
    }
    if (result != FR_SUCCESS && error != nullptr) *error = HostDiagnosisMessage(result, diagnosis);
    return result;
}
