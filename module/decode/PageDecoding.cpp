// A page's segments in file order. A segment belongs to the page when its
// page association is the page's; one of page association 0 is global and
// serves every page after it. Referred-to segments are found by number: a
// number names the latest segment with that number before the referring
// one. Intermediate regions are never drawn: one that a later segment of
// the page refers to is decoded whole and kept for it, one nobody refers to
// is passed over.
#include "decode/PageDecoding.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "decode/GenericRegionHandler.h"
#include "decode/HalftoneRegionDecoder.h"
#include "decode/PageSession.h"
#include "decode/RefinementRegionHandler.h"
#include "decode/RegionInfo.h"
#include "decode/SegmentFeatures.h"
#include "decode/TextRegionDecoder.h"
#include "jbg2/Format.h"

#include <stdio.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/PageDecoding";

// Dictionary flags read here: the context-used and context-retained flags.
constexpr uint16_t kContextUsed = 0x0100;
constexpr uint16_t kContextRetained = 0x0200;

int64_t FindPageInformation(const SegmentDirectory* directory, uint32_t pageNumber) {
    for (uint32_t i = 0; i < directory->count; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (SegmentType(entry) != SEGMENT_PAGE_INFORMATION || entry->source != SOURCE_MAIN)
            continue;
        if (pageNumber == 0 || entry->pageAssociation == pageNumber) return i;
    }
    return -1;
}

uint32_t FindPageEnd(const SegmentDirectory* directory, uint32_t pageInformation) {
    uint32_t page = directory->entries[pageInformation].pageAssociation;
    for (uint32_t i = pageInformation + 1; i < directory->count; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (SegmentType(entry) == SEGMENT_END_OF_PAGE && entry->pageAssociation == page)
            return i + 1;
        if (SegmentType(entry) == SEGMENT_END_OF_FILE) return i + 1;
        // A page the writer left without an end of page ends where the next
        // page begins.
        if (SegmentType(entry) == SEGMENT_PAGE_INFORMATION && entry->pageAssociation != page)
            return i;
    }
    return directory->count;
}

void PageDecodingRelease(PageDecoding* decoding) {
    PageRelease(&decoding->page);
    DictionaryListRelease(&decoding->dictionaries);
    PatternDictionaryListRelease(&decoding->patterns);
    RegionBuffersRelease(&decoding->regions);
    CodeTableListRelease(&decoding->tables);
}

// Moves the segment's file to its data.
static int32_t SeekToData(PageDecoding* decoding, const SegmentEntry* entry) {
    return DocumentSeekToData(decoding->source, entry);
}

// The dictionaries a segment refers to, in the order referred (code tables
// it refers to are left to ReferredTables); a number that names no earlier
// segment, or a segment that is neither a decoded dictionary nor a code
// table, is FR_INVALID_FORMAT. With no referred-to segments, every
// dictionary decoded so far when allWhenNone is set.
static FilterResult ReferredDictionaries(PageDecoding* decoding, uint32_t index, bool allWhenNone,
                                         const DecodedDictionary*** list, uint32_t* count) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* entry = &directory->entries[index];
    uint32_t referred = entry->referredCount;
    uint32_t n = referred != 0 ? referred : allWhenNone ? decoding->dictionaries.count : 0;
    *count = n;
    *list = static_cast<const DecodedDictionary**>(JBG2_ALLOC(n, sizeof(DecodedDictionary*)));
    if (*list == nullptr) return FR_NO_MEMORY;
    if (referred == 0) {
        for (uint32_t i = 0; i < n; ++i) (*list)[i] = &decoding->dictionaries.items[i];
        return FR_SUCCESS;
    }
    FilterResult result = ChargeLoadWork(&decoding->work, &decoding->page, referred);
    if (result != FR_SUCCESS) return result;
    uint32_t listed = 0;
    for (uint32_t i = 0; i < referred; ++i) {
        uint32_t number = directory->referred[entry->referredStart + i];
        int64_t found = FindReferredSegment(directory, index, number);
        if (found < 0) return FR_INVALID_FORMAT;
        if (CodeTableListFind(&decoding->tables, (uint32_t)found) != nullptr) continue;
        const DecodedDictionary* dictionary =
            DictionaryListFind(&decoding->dictionaries, (uint32_t)found);
        if (dictionary == nullptr) return FR_INVALID_FORMAT;
        (*list)[listed++] = dictionary;
    }
    *count = listed;
    return FR_SUCCESS;
}

// The code tables a segment refers to, in the order referred, into
// tables->tables (a kernel block the caller frees; null when none).
static FilterResult ReferredTables(PageDecoding* decoding, uint32_t index, CustomTables* tables) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* entry = &directory->entries[index];
    *tables = CustomTables{nullptr, 0};
    if (entry->referredCount == 0 || decoding->tables.count == 0) return FR_SUCCESS;
    auto** list = static_cast<const HuffmanTable**>(
        JBG2_ALLOC(entry->referredCount, sizeof(const HuffmanTable*)));
    if (list == nullptr) return FR_NO_MEMORY;
    uint32_t count = 0;
    for (uint32_t i = 0; i < entry->referredCount; ++i) {
        uint32_t number = directory->referred[entry->referredStart + i];
        int64_t found = FindReferredSegment(directory, index, number);
        const HuffmanTable* table =
            found < 0 ? nullptr : CodeTableListFind(&decoding->tables, (uint32_t)found);
        if (table != nullptr) list[count++] = table;
    }
    *tables = CustomTables{list, count};
    return FR_SUCCESS;
}

static FilterResult DecodeTableSegment(PageDecoding* decoding, uint32_t index) {
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    int32_t file = SeekToData(decoding, entry);
    auto* table = static_cast<HuffmanTable*>(JBG2_ALLOC(1, sizeof(HuffmanTable)));
    if (table == nullptr) return FR_NO_MEMORY;
    FilterResult result =
        DecodeCodeTableData(file, &decoding->page, entry->dataLength, table, &decoding->work);
    if (result == FR_SUCCESS) return CodeTableListAdd(&decoding->tables, index, table);
    HuffmanTableRelease(table);
    JBG2_FREE(table);
    return result;
}

// The contexts a dictionary with the context-used flag starts from: those
// of the last dictionary it refers to that retained them; with no
// referred-to segments, those of the last dictionary decoded so far that
// retained them (or none: all 0). Referring only to dictionaries that kept
// none is FR_INVALID_FORMAT.
static FilterResult UsedContexts(const PageDecoding* decoding, const DecodedDictionary* const* list,
                                 uint32_t count, bool referred, const uint8_t** contexts) {
    *contexts = nullptr;
    if (!referred) {
        for (uint32_t i = decoding->dictionaries.count; i-- > 0;) {
            if (decoding->dictionaries.items[i].contexts != nullptr) {
                *contexts = decoding->dictionaries.items[i].contexts;
                break;
            }
        }
        return FR_SUCCESS;
    }
    for (uint32_t i = count; i-- > 0;) {
        if (list[i]->contexts != nullptr) {
            *contexts = list[i]->contexts;
            return FR_SUCCESS;
        }
    }
    return FR_INVALID_FORMAT;
}

static FilterResult DecodeDictionarySegment(PageDecoding* decoding, uint32_t index) {
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    if (entry->dataLength == 0) return FR_SUCCESS;
    int32_t file = SeekToData(decoding, entry);
    uint8_t flagBytes[2];
    FilterResult result = ReadExact(file, flagBytes, 2);
    if (result != FR_SUCCESS) return result;
    uint16_t sdFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    const DecodedDictionary** list = nullptr;
    uint32_t count = 0;
    SymbolSelection inputs{};
    CustomTables tables{nullptr, 0};
    DecodedDictionary dictionary{};
    dictionary.entry = index;
    result = ReferredDictionaries(decoding, index, false, &list, &count);
    if (result == FR_SUCCESS) result = ReferredTables(decoding, index, &tables);
    const uint8_t* used = nullptr;
    if (result == FR_SUCCESS && (sdFlags & kContextUsed))
        result = UsedContexts(decoding, list, count, entry->referredCount != 0, &used);
    if (result == FR_SUCCESS && count != 0)
        result = SymbolSelectionGather(&inputs, list, count, &decoding->work, &decoding->page);
    if (result == FR_SUCCESS && (sdFlags & kContextRetained)) {
        dictionary.contexts = static_cast<uint8_t*>(JBG2_ALLOC(kRetainedContexts, 1));
        if (dictionary.contexts == nullptr) result = FR_NO_MEMORY;
    }
    if (result == FR_SUCCESS) {
        SeekToData(decoding, entry);
        result = DecodeSymbolDictionaryData(
            file, &decoding->page, entry->dataLength, count != 0 ? &inputs.view : nullptr, &tables,
            &dictionary.symbols, used, dictionary.contexts, &decoding->work);
    }
    if (tables.tables != nullptr) JBG2_FREE(const_cast<const HuffmanTable**>(tables.tables));
    SymbolSelectionRelease(&inputs);
    if (list != nullptr) JBG2_FREE(list);
    if (result == FR_SUCCESS) return AddDecodedDictionary(decoding, &dictionary);
    DecodedDictionaryRelease(&dictionary);
    return result;
}

static FilterResult DecodeTextSegment(PageDecoding* decoding, uint32_t index,
                                      ByteImage* keep = nullptr) {
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    const DecodedDictionary** list = nullptr;
    uint32_t count = 0;
    SymbolSelection symbols{};
    CustomTables tables{nullptr, 0};
    FilterResult result = ReferredDictionaries(decoding, index, true, &list, &count);
    if (result == FR_SUCCESS) result = ReferredTables(decoding, index, &tables);
    if (result == FR_SUCCESS)
        result = SymbolSelectionGather(&symbols, list, count, &decoding->work, &decoding->page);
    if (result == FR_SUCCESS) {
        int32_t file = SeekToData(decoding, entry);
        result = DecodeTextRegionData(decoding->request, file, &decoding->page, entry->dataLength,
                                      &symbols.view, &tables, &decoding->work, keep);
    }
    if (tables.tables != nullptr) JBG2_FREE(const_cast<const HuffmanTable**>(tables.tables));
    SymbolSelectionRelease(&symbols);
    if (list != nullptr) JBG2_FREE(list);
    return result;
}

// A page of unknown height grows to hold a region within its stripe: to the
// region's bottom, but no further than the largest stripe allows from the
// current stripe's first row.
static FilterResult GrowForRegion(PageDecoding* decoding, const SegmentEntry* entry) {
    PageImage* page = &decoding->page;
    if (!page->unknownHeight || entry->dataLength < kRegionInfoSize) return FR_SUCCESS;
    int32_t file = SeekToData(decoding, entry);
    RegionInfo info;
    uint32_t bytes = 0;
    FilterResult result = ReadRegionInfo(file, &info, &bytes);
    if (result != FR_SUCCESS) return result;
    uint64_t bottom = (uint64_t)info.y + info.height;
    if (page->maxStripeSize != 0) {
        uint64_t stripeEnd = (uint64_t)page->stripeStart + page->maxStripeSize;
        if (bottom > stripeEnd) bottom = stripeEnd;
    }
    if (bottom > 0xFFFFFFFEu) bottom = 0xFFFFFFFEu;
    return PageGrow(page, (uint32_t)bottom, &decoding->work);
}

// End of stripe: the page's rows reach the stripe's last row.
static FilterResult ReadEndOfStripe(PageDecoding* decoding, const SegmentEntry* entry) {
    if (entry->dataLength < 4) return FR_INVALID_FORMAT;
    int32_t file = SeekToData(decoding, entry);
    uint32_t lastRow = 0;
    FilterResult result = ReadBe32(file, &lastRow);
    if (result != FR_SUCCESS || !decoding->page.unknownHeight) return result;
    if (lastRow >= 0xFFFFFFFEu) return FR_INVALID_FORMAT;
    result = PageGrow(&decoding->page, lastRow + 1, &decoding->work);
    if (result == FR_SUCCESS && lastRow + 1 > decoding->page.stripeStart)
        decoding->page.stripeStart = lastRow + 1;
    return result;
}

// Fails the load with FR_UNSUPPORTED, naming the feature.
static FilterResult Refuse(PageDecoding* decoding, uint32_t feature, const char* text) {
    decoding->diagnosis->feature = feature;
    snprintf(decoding->diagnosis->text, sizeof decoding->diagnosis->text, "%s", text);
    return FR_UNSUPPORTED;
}

// Fails the load at an unsupported segment, naming its feature.
static FilterResult CheckSupported(PageDecoding* decoding, const SegmentEntry* entry) {
    SegmentFeatures features;
    FilterResult result =
        ProbeSegmentFeatures(decoding->source->files[entry->source], entry, &features);
    if (result != FR_SUCCESS) return result;
    if (features.unsupported == 0) return FR_SUCCESS;
    return Refuse(decoding, features.unsupported, features.text);
}

// The reference of a refinement region: with no referred-to segment none
// (the page under the region); otherwise the kept bitmap of the one
// intermediate region it refers to. Referring to anything else, to a region
// not kept (of another page, or never referred to by a segment of this
// page) or to more than one segment is FR_INVALID_FORMAT.
static FilterResult RefinementReferenceOf(PageDecoding* decoding, uint32_t index,
                                          const ByteImage** reference) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* entry = &directory->entries[index];
    *reference = nullptr;
    if (entry->referredCount == 0) return FR_SUCCESS;
    if (entry->referredCount != 1) return FR_INVALID_FORMAT;
    int64_t found =
        FindReferredSegment(directory, index, directory->referred[entry->referredStart]);
    if (found < 0) return FR_INVALID_FORMAT;
    *reference = RegionBuffersFind(&decoding->regions, (uint32_t)found);
    return *reference != nullptr ? FR_SUCCESS : FR_INVALID_FORMAT;
}

static FilterResult DecodeRefinementSegment(PageDecoding* decoding, uint32_t index,
                                            ByteImage* keep) {
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    const ByteImage* reference = nullptr;
    FilterResult result = RefinementReferenceOf(decoding, index, &reference);
    if (result != FR_SUCCESS) return result;
    int32_t file = SeekToData(decoding, entry);
    return DecodeRefinementRegionData(file, &decoding->page, entry->dataLength, reference,
                                      &decoding->work, keep);
}

static FilterResult DecodePatternSegment(PageDecoding* decoding, uint32_t index) {
    // One a session kept from an earlier page is not decoded again.
    if (FindPatternDictionary(decoding, index) != nullptr) return FR_SUCCESS;
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    int32_t file = SeekToData(decoding, entry);
    PatternDictionary dictionary{};
    FilterResult result = DecodePatternDictionaryData(file, &decoding->page, entry->dataLength,
                                                      &dictionary, &decoding->work);
    if (result != FR_SUCCESS) return result;
    dictionary.entry = index;
    return AddDecodedPatterns(decoding, &dictionary);
}

// A halftone region draws the patterns of the one pattern dictionary it
// refers to; referring to none, to more than one or to anything else is
// FR_INVALID_FORMAT.
static FilterResult DecodeHalftoneSegment(PageDecoding* decoding, uint32_t index, ByteImage* keep) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* entry = &directory->entries[index];
    if (entry->referredCount != 1) return FR_INVALID_FORMAT;
    int64_t found =
        FindReferredSegment(directory, index, directory->referred[entry->referredStart]);
    if (found < 0) return FR_INVALID_FORMAT;
    const PatternDictionary* patterns = FindPatternDictionary(decoding, (uint32_t)found);
    if (patterns == nullptr) return FR_INVALID_FORMAT;
    int32_t file = SeekToData(decoding, entry);
    return DecodeHalftoneRegionData(file, &decoding->page, entry->dataLength, patterns,
                                    &decoding->work, keep);
}

// An intermediate region (never drawn): decoded whole and kept when a later
// segment of the page refers to it, until the last one has been decoded;
// passed over when none does. `end` is the page's end in the directory.
static FilterResult DecodeIntermediateRegion(PageDecoding* decoding, uint32_t index, uint32_t end) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* entry = &directory->entries[index];
    int64_t last = -1;
    FilterResult result =
        FindLastReferrer(directory, index, end, decoding->page.pageAssociation, &last);
    if (result != FR_SUCCESS || last < 0) return result;
    result = CheckSupported(decoding, entry);
    if (result != FR_SUCCESS) return result;
    ByteImage bitmap{};
    switch (SegmentType(entry)) {
    case SEGMENT_INTERMEDIATE_TEXT:
        result = DecodeTextSegment(decoding, index, &bitmap);
        break;
    case SEGMENT_INTERMEDIATE_GENERIC: {
        int32_t file = SeekToData(decoding, entry);
        result = DecodeGenericRegionData(file, &decoding->page, entry->dataLength, entry->rowCount,
                                         &decoding->work, &bitmap);
        break;
    }
    case SEGMENT_INTERMEDIATE_REFINEMENT:
        result = DecodeRefinementSegment(decoding, index, &bitmap);
        break;
    default:
        result = DecodeHalftoneSegment(decoding, index, &bitmap);
        break;
    }
    // The kept bytes stay until the last referrer: they count as work set up.
    if (result == FR_SUCCESS)
        result = ChargeLoadWork(&decoding->work, &decoding->page,
                                (uint64_t)bitmap.width * bitmap.height / kWorkBytesPerUnit);
    if (result == FR_SUCCESS)
        return RegionBuffersAdd(&decoding->regions, index, (uint32_t)last, &bitmap);
    ByteImageRelease(&bitmap);
    return result;
}

// One segment of the page, or a global one; *ended is set by the page's
// end of page and by the end of file. `end` is the page's end in the
// directory.
static FilterResult DecodeSegment(PageDecoding* decoding, uint32_t index, uint32_t end,
                                  bool* ended) {
    const SegmentEntry* entry = &decoding->source->directory.entries[index];
    bool own = entry->pageAssociation == decoding->page.pageAssociation;
    uint8_t type = SegmentType(entry);
    switch (type) {
    case SEGMENT_PAGE_INFORMATION:
        return own ? FR_INVALID_FORMAT : FR_SUCCESS;
    case SEGMENT_END_OF_PAGE:
        if (!own) return FR_SUCCESS;
        *ended = true;
        return entry->dataLength == 0 ? FR_SUCCESS : FR_INVALID_FORMAT;
    case SEGMENT_END_OF_FILE:
        *ended = true;
        return entry->dataLength == 0 ? FR_SUCCESS : FR_INVALID_FORMAT;
    case SEGMENT_END_OF_STRIPE:
        return own ? ReadEndOfStripe(decoding, entry) : FR_SUCCESS;
    case SEGMENT_INTERMEDIATE_TEXT:
    case SEGMENT_INTERMEDIATE_HALFTONE:
    case SEGMENT_INTERMEDIATE_GENERIC:
    case SEGMENT_INTERMEDIATE_REFINEMENT:
        return own ? DecodeIntermediateRegion(decoding, index, end) : FR_SUCCESS;
    case SEGMENT_SYMBOL_DICTIONARY: {
        // One a session kept from an earlier page is not decoded again.
        bool lent = false;
        FilterResult result = LendSharedDictionary(decoding, index, &lent);
        if (result != FR_SUCCESS || lent) return result;
        break;
    }
    default:
        break;
    }
    FilterResult result = CheckSupported(decoding, entry);
    if (result != FR_SUCCESS) return result;
    switch (type) {
    case SEGMENT_SYMBOL_DICTIONARY:
        return DecodeDictionarySegment(decoding, index);
    case SEGMENT_IMMEDIATE_TEXT:
    case SEGMENT_IMMEDIATE_LOSSLESS_TEXT:
        if (!own) return FR_SUCCESS; // a region of no page
        result = GrowForRegion(decoding, entry);
        return result != FR_SUCCESS ? result : DecodeTextSegment(decoding, index);
    case SEGMENT_IMMEDIATE_GENERIC:
    case SEGMENT_IMMEDIATE_LOSSLESS_GENERIC: {
        if (!own) return FR_SUCCESS;
        result = GrowForRegion(decoding, entry);
        if (result != FR_SUCCESS) return result;
        int32_t file = SeekToData(decoding, entry);
        return DecodeGenericRegionData(file, &decoding->page, entry->dataLength, entry->rowCount,
                                       &decoding->work);
    }
    case SEGMENT_IMMEDIATE_REFINEMENT:
    case SEGMENT_IMMEDIATE_LOSSLESS_REFINEMENT:
        if (!own) return FR_SUCCESS;
        result = GrowForRegion(decoding, entry);
        return result != FR_SUCCESS ? result : DecodeRefinementSegment(decoding, index, nullptr);
    case SEGMENT_PATTERN_DICTIONARY:
        return DecodePatternSegment(decoding, index);
    case SEGMENT_TABLES:
        return DecodeTableSegment(decoding, index);
    case SEGMENT_IMMEDIATE_HALFTONE:
    case SEGMENT_IMMEDIATE_LOSSLESS_HALFTONE:
        if (!own) return FR_SUCCESS;
        result = GrowForRegion(decoding, entry);
        return result != FR_SUCCESS ? result : DecodeHalftoneSegment(decoding, index, nullptr);
    default:
        // Profiles and extensions not marked necessary are passed over.
        return FR_SUCCESS;
    }
}

FilterResult DecodePage(PageDecoding* decoding, uint32_t pageInformation) {
    SegmentDirectory* directory = &decoding->source->directory;
    const SegmentEntry* info = &directory->entries[pageInformation];
    decoding->diagnosis->segmentNumber = info->number;
    int32_t file = SeekToData(decoding, info);
    FilterResult result = ReadPageInfoData(file, info->pageAssociation, info->dataLength,
                                           &decoding->page, &decoding->work);
    if (result != FR_SUCCESS) return result;
    uint32_t end = FindPageEnd(directory, pageInformation);
    bool ended = false;
    for (uint32_t i = 0; i < end && !ended; ++i) {
        if (i == pageInformation) continue;
        const SegmentEntry* entry = &directory->entries[i];
        if (entry->pageAssociation != 0 && entry->pageAssociation != info->pageAssociation &&
            SegmentType(entry) != SEGMENT_END_OF_FILE)
            continue;
        decoding->diagnosis->segmentNumber = entry->number;
        result = DecodeSegment(decoding, i, end, &ended);
        if (result != FR_SUCCESS) return result;
        RegionBuffersReleaseUsed(&decoding->regions, i);
    }
    RegionBuffersRelease(&decoding->regions);
    decoding->diagnosis->segmentNumber = JBG2_NO_SEGMENT;
    return FR_SUCCESS;
}
