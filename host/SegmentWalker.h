// Walking JBIG2 segment headers: the file header, and each segment's
// header read from a file or from bytes in memory, with every read checked
// against the end of the data. The host's page-size walk, the tests, the
// benchmarks' mending tool and the fuzz targets all read headers with it.
#ifndef JBG2_SEGMENT_WALKER_H
#define JBG2_SEGMENT_WALKER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// Where the bytes of a header come from: a file, or bytes in memory.
class SegmentSource {
  public:
    virtual ~SegmentSource() = default;
    // False when fewer than count bytes are left.
    virtual bool Read(uint8_t* bytes, size_t count) = 0;
    virtual bool Skip(uint64_t count) = 0;
};

// An open file from its current position. Skipping past the end succeeds,
// as seeking does; the next read then fails.
class FileSegmentSource : public SegmentSource {
  public:
    explicit FileSegmentSource(FILE* file) : file_(file) {}
    bool Read(uint8_t* bytes, size_t count) override;
    bool Skip(uint64_t count) override;

  private:
    FILE* file_;
};

// Bytes in memory from an offset; reads and skips stop at the end.
class ByteSegmentSource : public SegmentSource {
  public:
    ByteSegmentSource(const uint8_t* bytes, size_t size, size_t offset = 0)
        : bytes_(bytes), size_(size), position_(offset) {}
    bool Read(uint8_t* bytes, size_t count) override;
    bool Skip(uint64_t count) override;
    uint64_t Position() const { return position_; }

  private:
    const uint8_t* bytes_;
    size_t size_;
    uint64_t position_;
};

// The file header: the ID string, the flags and, when known, the page count.
struct FileHeaderFields {
    uint8_t flags = 0;
    bool sequential = false;
    bool pageCountKnown = false;
    uint32_t pageCount = 0;
    uint32_t size = 0; // 13, or 9 without a page count
};
// False when the bytes do not start with the ID string and a flags byte
// (and the page count the flags announce).
bool ReadFileHeader(SegmentSource& source, FileHeaderFields* header);

// One segment header. Offsets are from the header's first byte.
struct SegmentHeaderFields {
    uint32_t number = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    uint32_t referredCount = 0;      // referred-to segments
    uint32_t referredNumberSize = 1; // 1, 2 or 4 bytes, by this segment's number
    uint64_t pageOffset = 0;
    uint32_t pageSize = 1; // 1, or 4 with the long page association flag
    uint32_t page = 0;
    uint64_t lengthOffset = 0;
    uint32_t dataLength = 0; // kUnknownDataLength when found only by decoding
    uint64_t size = 0;       // bytes of the whole header, the data follows
    bool UnknownLength() const;
};
// Reads the header at the source's position; the referred-to numbers and
// retain bits are skipped. False when the data ends inside the header.
bool ReadSegmentHeader(SegmentSource& source, SegmentHeaderFields* header);
// The header at offset of the bytes.
bool ParseSegmentHeader(const uint8_t* bytes, size_t size, size_t offset,
                        SegmentHeaderFields* header);

// Walks the segments of a sequential file's bytes from offset, each header
// followed by its data: visit gets each header with the offset of its first
// byte. The walk stops at the end of the bytes, at a header cut short, at a
// segment of unknown length or whose data runs past the end (neither is
// visited), or when visit returns false. Returns the offset where it
// stopped.
uint64_t
WalkSequentialSegments(const uint8_t* bytes, size_t size, size_t offset,
                       const std::function<bool(const SegmentHeaderFields&, uint64_t)>& visit);

#endif
