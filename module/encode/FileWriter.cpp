/*
 * Emits one page's segments in order to a stream, either one the caller keeps open or one opened
 * here on the request's file name and closed again. Both routes run the same segment sequence, in
 * which a running result makes every later step a no-op after the first failure. Layout changes
 * are made on local copies, so the caller's page and text records stay as they were.
 */
#include "encode/FileWriter.h"
#include "encode/OutputStream.h"
#include "jbg2/Format.h"

void LayOutForOrAndXor(PageRecord* page, TextRegionInput* text) {
    page->defaultPixelFlag = 0;
    page->orDefault = true;
    if (text != nullptr) text->placedWithOr = true;
}

namespace {

FilterResult WriteSegments(OutputStream& stream, const GenericRegionInput* generic,
                           const SymbolDictionaryInput* dictionary, const TextRegionInput* text,
                           const PageRecord* page, uint32_t writerFlags, uint64_t* genericBytes) {
    // The page's layout, and the text region placed to match it.
    PageRecord pageRecord = *page;
    // Stays zeroed when there is no text region; the layout call may still set its flag, but
    // nothing writes it then.
    TextRegionInput placed{};
    if (text != nullptr) placed = *text;
    if (writerFlags & JBG2_SAVE_OR_XOR_ONLY) LayOutForOrAndXor(&pageRecord, &placed);
    FilterResult result = FR_SUCCESS;
    uint8_t* bytes = nullptr;
    // Page information takes number 1, and each later segment increments first, so absent ones
    // leave no gap. With dictionary, text and generic region the numbers run 2, 3, 4, then 5 for
    // end of page and 6 for end of file.
    uint32_t number = 1;
    if (result == FR_SUCCESS && !(writerFlags & SAVE_NO_FILE_HEADER)) {
        FilterResult built = BuildFileHeader(&bytes, FILE_SEQUENTIAL, 1);
        result = WriteBuiltSegment(built, &bytes, kFileHeaderSize, &stream);
    }
    if (result == FR_SUCCESS) {
        FilterResult built = BuildPageInfoSegment(&bytes, &pageRecord, number);
        result = WriteBuiltSegment(built, &bytes, kPageInfoSegmentSize, &stream);
    }
    if (result == FR_SUCCESS && dictionary != nullptr)
        result = WriteSymbolDictionary(dictionary, &stream, ++number);
    if (result == FR_SUCCESS && text != nullptr) {
        ++number;
        // The dictionary was written just before, so number - 1 is its segment number: text 3
        // refers to 2.
        result = WriteTextRegion(&placed, dictionary, &stream, number, number - 1);
    }
    if (result == FR_SUCCESS && generic != nullptr) {
        // Position is written plus fill, so bytes still buffered count on both sides of the
        // difference.
        uint64_t before = stream.written + stream.fill;
        result = WriteGenericRegion(generic, &stream, ++number);
        *genericBytes = stream.written + stream.fill - before;
    }
    if (result == FR_SUCCESS && !(writerFlags & SAVE_NO_END_OF_PAGE)) {
        FilterResult built = BuildEndOfPageSegment(&bytes, ++number);
        result = WriteBuiltSegment(built, &bytes, kEndSegmentSize, &stream);
    }
    if (result == FR_SUCCESS && !(writerFlags & SAVE_NO_END_OF_FILE)) {
        FilterResult built = BuildEndOfFileSegment(&bytes, ++number);
        result = WriteBuiltSegment(built, &bytes, kEndSegmentSize, &stream);
    }
    return result;
}

} // namespace

FilterResult WriteJbig2File(SaveRequest* request, const GenericRegionInput* generic,
                            const SymbolDictionaryInput* dictionary, const TextRegionInput* text,
                            const PageRecord* page, uint32_t writerFlags, WrittenSizes* written,
                            OutputStream* into) {
    if (request == nullptr || page == nullptr) return FR_INVALID_PARAMETER;
    uint64_t genericBytes = 0;
    if (into != nullptr) {
        uint64_t start = into->written;
        FilterResult result =
            WriteSegments(*into, generic, dictionary, text, page, writerFlags, &genericBytes);
        if (written != nullptr)
            *written = WrittenSizes{into->written + into->fill - start, genericBytes};
        return result;
    }
    OutputStream stream;
    FilterResult result = StreamOpen(&stream, request->fileName);
    if (result == FR_SUCCESS)
        result = WriteSegments(stream, generic, dictionary, text, page, writerFlags, &genericBytes);
    // Closing writes out what the kernel still buffers: its failure is the
    // save's failure too.
    FilterResult closed = StreamClose(&stream);
    // Read after the close, so fill is not added here; the sizes are set even when the save
    // failed.
    if (written != nullptr) *written = WrittenSizes{stream.written, genericBytes};
    // A write failure takes precedence over a close failure.
    return result == FR_SUCCESS ? closed : result;
}
