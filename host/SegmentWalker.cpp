/*
 * Decodes JBIG2 file and segment headers field by field from a SegmentSource, so the same code
 * serves open files and memory. Each read or skip moves the source forward, and the fields must
 * therefore be taken in the order they are stored. ReadSegmentHeader adds up the bytes it passes
 * to get the offsets and the header's size. WalkSequentialSegments relies on that size to find the
 * data and, behind it, the next header.
 */
#include "SegmentWalker.h"

#include "jbg2/Format.h"

#include <cstring>
#include <sys/types.h>

namespace {

uint32_t Be32(const uint8_t* bytes) {
    // The casts come before the shifts because a byte is promoted to int, where 0x80 << 24 would
    // not fit.
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

uint32_t BigEndian(const uint8_t* bytes, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// Referred-to segment numbers are as wide as the referring segment's own
// number needs.
uint32_t ReferredNumberSize(uint32_t number) {
    // A segment refers to lower numbers than its own: segment 256 can name 255 at most, which fits
    // one byte, while 257 can name 256 and needs two.
    return number <= 256 ? 1 : number <= 65536 ? 2 : 4;
}

} // namespace

bool FileSegmentSource::Read(uint8_t* bytes, size_t count) {
    return fread(bytes, 1, count, file_) == count;
}

bool FileSegmentSource::Skip(uint64_t count) {
    // A skip of nothing does not seek, so it also succeeds on a stream that cannot.
    return count == 0 || fseeko(file_, (off_t)count, SEEK_CUR) == 0;
}

bool ByteSegmentSource::Read(uint8_t* bytes, size_t count) {
    // The first test keeps the unsigned subtraction from wrapping when the starting offset lies
    // past the end. A failed read leaves the position where it was.
    if (position_ > size_ || size_ - position_ < count) return false;
    // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count != 0) memcpy(bytes, bytes_ + position_, count);
    position_ += count;
    return true;
}

bool ByteSegmentSource::Skip(uint64_t count) {
    if (position_ > size_ || size_ - position_ < count) return false;
    position_ += count;
    return true;
}

bool ReadFileHeader(SegmentSource& source, FileHeaderFields* header) {
    uint8_t bytes[sizeof kJbig2Id + 1];
    if (!source.Read(bytes, sizeof bytes) || memcmp(bytes, kJbig2Id, sizeof kJbig2Id) != 0)
        return false;
    header->flags = bytes[sizeof kJbig2Id];
    header->sequential = (header->flags & FILE_SEQUENTIAL) != 0;
    header->pageCountKnown = (header->flags & FILE_PAGE_COUNT_UNKNOWN) == 0;
    header->pageCount = 0;
    header->size = sizeof bytes;
    if (header->pageCountKnown) {
        uint8_t count[4];
        if (!source.Read(count, sizeof count)) return false;
        header->pageCount = Be32(count);
        header->size = kFileHeaderSize;
    }
    return true;
}

bool SegmentHeaderFields::UnknownLength() const {
    return dataLength == kUnknownDataLength;
}

// Returns false at the first read or skip that fails; the fields set before then keep their new
// values, so the header is of use only after true.
bool ReadSegmentHeader(SegmentSource& source, SegmentHeaderFields* header) {
    // Number, flags and the count byte (the short count, or the top bits of
    // the long one).
    uint8_t head[kSegmentNumberSize + 2];
    if (!source.Read(head, sizeof head)) return false;
    header->number = Be32(head);
    header->flags = head[kSegmentNumberSize];
    header->type = header->flags & SEGMENT_TYPE_MASK;
    uint8_t countByte = head[kSegmentNumberSize + 1];
    uint64_t offset = sizeof head;
    // The short form holds the count in the top three bits: 0x40 means two referred-to segments.
    uint64_t count = countByte >> 5;
    if (count == kReferredToLongForm) {
        // The long form: a 29-bit count, then one retain bit per referred-to
        // segment and one for this segment, in whole bytes.
        uint8_t rest[3];
        if (!source.Read(rest, sizeof rest)) return false;
        count = (uint32_t)(countByte & 0x1F) << 24 | BigEndian(rest, sizeof rest);
        // Rounds count + 1 bits up to whole bytes: 7 segments need 8 bits, one byte, and 8
        // segments need two bytes.
        uint64_t retainBytes = (count + 8) / 8;
        if (!source.Skip(retainBytes)) return false;
        offset += sizeof rest + retainBytes;
    }
    header->referredCount = (uint32_t)count;
    header->referredNumberSize = ReferredNumberSize(header->number);
    uint64_t referredBytes = count * header->referredNumberSize;
    // The numbers are passed over without being stored, so a huge count in the data costs no
    // memory.
    if (!source.Skip(referredBytes)) return false;
    offset += referredBytes;
    header->pageOffset = offset;
    header->pageSize = (header->flags & SEGMENT_PAGE_ASSOCIATION_LONG) ? 4 : 1;
    uint8_t page[4];
    if (!source.Read(page, header->pageSize)) return false;
    header->page = BigEndian(page, header->pageSize);
    offset += header->pageSize;
    header->lengthOffset = offset;
    uint8_t length[kSegmentDataLengthSize];
    if (!source.Read(length, sizeof length)) return false;
    header->dataLength = Be32(length);
    // Segment 5 with two referred-to segments and a short page field takes 6 + 2 + 1 + 4 = 13
    // bytes.
    header->size = offset + sizeof length;
    return true;
}

bool ParseSegmentHeader(const uint8_t* bytes, size_t size, size_t offset,
                        SegmentHeaderFields* header) {
    ByteSegmentSource source(bytes, size, offset);
    return ReadSegmentHeader(source, header);
}

uint64_t
WalkSequentialSegments(const uint8_t* bytes, size_t size, size_t offset,
                       const std::function<bool(const SegmentHeaderFields&, uint64_t)>& visit) {
    uint64_t position = offset;
    SegmentHeaderFields header;
    while (position < size && ParseSegmentHeader(bytes, size, (size_t)position, &header)) {
        uint64_t dataOffset = position + header.size;
        // The whole header was read from these bytes, so dataOffset is at most size and the
        // subtraction cannot wrap.
        if (header.UnknownLength() || size - dataOffset < header.dataLength) break;
        // Stopping here leaves position at the header visit turned down, and that is the offset
        // returned.
        if (!visit(header, position)) break;
        position = dataOffset + header.dataLength;
    }
    return position;
}
