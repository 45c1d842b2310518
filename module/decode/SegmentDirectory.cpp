// The segment directory's growth and the reading of one segment header. The
// referred-to field has a short form (count in bits 5-7 of one byte, retain
// bits below) and a long form (count in the low 29 bits of four bytes, then
// (count + 8) / 8 bytes of retain bits); referred-to numbers take 1, 2 or 4
// bytes depending on the segment's own number. The retain bits are not
// kept: the load holds every decoded dictionary until it ends.
#include "decode/SegmentDirectory.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "decode/MmrRegionEnd.h"
#include "decode/SegmentHeader.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/SegmentDirectory";

// The MMR bit of a generic region's flags.
constexpr uint8_t kGenericMmrFlag = 0x01;

// The work a directory may do before any page is known: the allowance of
// an empty page.
static const PageImage kNoPage{};

void SegmentDirectoryRelease(SegmentDirectory* directory) {
    if (directory->entries != nullptr) JBG2_FREE(directory->entries);
    if (directory->referred != nullptr) JBG2_FREE(directory->referred);
    *directory = SegmentDirectory{};
}

// Makes room for `more` items in an array of `count` of `capacity`,
// doubling it; FR_NO_MEMORY when the size overflows or the kernel refuses.
static FilterResult Reserve(void** array, uint32_t count, uint32_t* capacity, uint64_t more,
                            uint32_t itemSize) {
    uint64_t needed = (uint64_t)count + more;
    if (needed <= *capacity) return FR_SUCCESS;
    uint64_t grown = *capacity < 16 ? 16 : (uint64_t)*capacity * 2;
    while (grown < needed) grown *= 2;
    if (grown > UINT32_MAX || grown * itemSize > kMaxBlockBytes) return FR_NO_MEMORY;
    void* block = JBG2_REALLOC(*array, (size_t)(grown * itemSize));
    if (block == nullptr) return FR_NO_MEMORY;
    *array = block;
    *capacity = (uint32_t)grown;
    return FR_SUCCESS;
}

static FilterResult ReadByte(int32_t file, uint8_t* byte) {
    return ReadExact(file, byte, 1);
}

// The referred-to numbers, each of `size` bytes, appended to the list.
static FilterResult ReadReferredNumbers(SegmentDirectory* directory, int32_t file, uint64_t count,
                                        uint32_t size) {
    FilterResult result = ChargeLoadWork(&directory->work, &kNoPage, count);
    if (result != FR_SUCCESS) return result;
    void* list = directory->referred;
    result = Reserve(&list, directory->referredCount, &directory->referredCapacity, count,
                     sizeof(uint32_t));
    directory->referred = static_cast<uint32_t*>(list);
    if (result != FR_SUCCESS) return result;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        result = ReadExact(file, bytes + 4 - size, size);
        if (result != FR_SUCCESS) return result;
        directory->referred[directory->referredCount++] = LoadBe32(bytes);
    }
    return FR_SUCCESS;
}

FilterResult ReadDirectoryHeader(SegmentDirectory* directory, int32_t file, uint8_t source,
                                 bool* ended, uint32_t* failedNumber) {
    *ended = false;
    uint8_t head[kSegmentNumberSize + 2];
    int32_t got = KernelFileRead(file, head, 1);
    if (got == 0) {
        *ended = true;
        return FR_SUCCESS;
    }
    if (got != 1 || ReadExact(file, head + 1, sizeof head - 1) != FR_SUCCESS) return FR_FILE_READ;
    SegmentEntry entry{};
    entry.number = LoadBe32(head);
    entry.flags = head[kSegmentNumberSize];
    entry.source = source;
    entry.rowCount = 0xFFFFFFFFu;
    *failedNumber = entry.number;
    FilterResult result = ChargeLoadWork(&directory->work, &kNoPage, kWorkPerItem);
    if (result != FR_SUCCESS) return result;
    void* entries = directory->entries;
    result = Reserve(&entries, directory->count, &directory->capacity, 1, sizeof(SegmentEntry));
    directory->entries = static_cast<SegmentEntry*>(entries);
    if (result != FR_SUCCESS) return result;

    uint64_t count = 0;
    bool longForm = false;
    result = ReadReferredToCount(file, head[kSegmentNumberSize + 1], &count, &longForm);
    if (result != FR_SUCCESS) return result;
    if (longForm) {
        // The retain bits: one bit for the segment itself and one per
        // referred-to segment.
        for (uint64_t i = 0; i < (count + 8) / 8; ++i) {
            uint8_t retain = 0;
            result = ReadByte(file, &retain);
            if (result != FR_SUCCESS) return result;
        }
    }
    uint32_t size = entry.number <= 256 ? 1 : entry.number <= 65536 ? 2 : 4;
    entry.referredStart = directory->referredCount;
    entry.referredCount = (uint32_t)count;
    result = ReadReferredNumbers(directory, file, count, size);
    if (result != FR_SUCCESS) return result;
    if (entry.flags & SEGMENT_PAGE_ASSOCIATION_LONG) {
        result = ReadBe32(file, &entry.pageAssociation);
    } else {
        uint8_t page = 0;
        result = ReadByte(file, &page);
        entry.pageAssociation = page;
    }
    if (result == FR_SUCCESS) result = ReadBe32(file, &entry.dataLength);
    if (result != FR_SUCCESS) return result;
    directory->entries[directory->count++] = entry;
    return FR_SUCCESS;
}

// The coded data of an immediate generic region of unknown length ends with
// the end marker and a four-byte row count. MQ-coded data never holds the
// marker elsewhere (a 0xFF in it is followed by a byte of at most 0x8F), so
// the first marker after the data header ends the data. MMR-coded data ends
// with an end of facsimile block instead, found by decoding its codes, then
// its own marker and the row count.
static FilterResult ScanUnknownLength(SegmentDirectory* directory, int32_t file,
                                      SegmentEntry* entry) {
    uint8_t header[kRegionInfoSize + 1];
    FilterResult result = ReadExact(file, header, sizeof header);
    if (result != FR_SUCCESS) return result;
    uint8_t flags = header[kRegionInfoSize];
    if (flags & kGenericMmrFlag) {
        uint32_t rest = 0;
        result = FindMmrRegionEnd(file, LoadBe32(header), LoadBe32(header + 4), &directory->work,
                                  &kNoPage, &rest, &entry->rowCount);
        if (result != FR_SUCCESS) return result;
        uint64_t length = (uint64_t)sizeof header + rest;
        if (length >= kUnknownDataLength) return FR_INVALID_FORMAT;
        entry->dataLength = (uint32_t)length;
        return FR_SUCCESS;
    }
    uint32_t atLength = ((flags >> kGenericRegionTemplateShift) & 3) == 0 ? 8 : 2;
    SeekRelative(file, atLength);
    uint64_t length = sizeof header + atLength;
    uint8_t previous = 0, current = 0;
    for (;;) {
        if ((length & 0xFFF) == 0) {
            result = ChargeLoadWork(&directory->work, &kNoPage, 4096 / kWorkBytesPerUnit);
            if (result != FR_SUCCESS) return result;
        }
        previous = current;
        result = ReadByte(file, &current);
        if (result != FR_SUCCESS) return result;
        length++;
        if (previous == kEndMarker[0] && current == kEndMarker[1]) break;
    }
    result = ReadBe32(file, &entry->rowCount);
    if (result != FR_SUCCESS) return result;
    length += 4;
    if (length >= kUnknownDataLength) return FR_INVALID_FORMAT;
    entry->dataLength = (uint32_t)length;
    return FR_SUCCESS;
}

FilterResult PassSegmentData(SegmentDirectory* directory, int32_t file, SegmentEntry* entry) {
    entry->dataOffset = (uint64_t)(uint32_t)KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (entry->dataLength != kUnknownDataLength) {
        SeekRelative(file, entry->dataLength);
        return FR_SUCCESS;
    }
    switch (SegmentType(entry)) {
    case SEGMENT_INTERMEDIATE_GENERIC:
    case SEGMENT_IMMEDIATE_GENERIC:
    case SEGMENT_IMMEDIATE_LOSSLESS_GENERIC:
        return ScanUnknownLength(directory, file, entry);
    case SEGMENT_PAGE_INFORMATION:
        // Its data has a fixed size.
        entry->dataLength = kPageInformationSize;
        SeekRelative(file, kPageInformationSize);
        return FR_SUCCESS;
    case SEGMENT_SYMBOL_DICTIONARY:
    case SEGMENT_INTERMEDIATE_TEXT:
    case SEGMENT_IMMEDIATE_TEXT:
    case SEGMENT_IMMEDIATE_LOSSLESS_TEXT:
    case SEGMENT_END_OF_PAGE:
    case SEGMENT_END_OF_FILE:
        return FR_INVALID_FORMAT;
    default:
        // A segment the module might pass over, but not without a length.
        return FR_UNSUPPORTED;
    }
}

FilterResult ChargeDirectoryWork(SegmentDirectory* directory, uint64_t entries) {
    return ChargeLoadWork(&directory->work, &kNoPage, entries / 16 + 1);
}

int64_t FindReferredSegment(SegmentDirectory* directory, uint32_t from, uint32_t number) {
    for (uint32_t i = from; i-- > 0;) {
        if ((i & 15) == 0 && ChargeLoadWork(&directory->work, &kNoPage, 1) != FR_SUCCESS) return -1;
        if (directory->entries[i].number == number) return i;
    }
    return -1;
}
