// Page descriptions: size, resolutions and striping from the page
// information's data; features from the page's own segments and the global
// segments before its end.
#include "decode/DocumentDescription.h"
#include "base/FileReading.h"
#include "decode/DocumentSource.h"
#include "decode/PageDecoding.h"
#include "decode/PageImage.h"
#include "decode/SegmentFeatures.h"
#include "jbg2/Format.h"

constexpr uint16_t kPageStriped = 0x8000;

FilterResult DescribePage(DocumentSource* source, uint32_t pageInformation,
                          PageDescription* description) {
    SegmentDirectory* directory = &source->directory;
    const SegmentEntry* info = &directory->entries[pageInformation];
    *description = PageDescription{};
    description->pageNumber = info->pageAssociation;
    if (info->dataLength >= kPageInformationSize) {
        PageInformation page;
        FilterResult result = DocumentReadPageInformation(source, info, &page);
        if (result != FR_SUCCESS) return result;
        description->width = page.width;
        description->height = page.height;
        description->xResolution = page.xResolution;
        description->yResolution = page.yResolution;
        if (page.striping & kPageStriped) description->flags |= JBG2_PAGE_STRIPED;
        if (page.height == 0xFFFFFFFFu) description->features |= JBG2_FEATURE_UNKNOWN_HEIGHT;
    }
    uint32_t end = FindPageEnd(directory, pageInformation);
    // Every page of a file walks the segments before its end: charged, so a
    // file of a million pages cannot make the walks quadratic without bound.
    FilterResult charged = ChargeDirectoryWork(&source->directory, (uint64_t)end * 4);
    if (charged != FR_SUCCESS) return charged;
    for (uint32_t i = 0; i < end; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (entry->pageAssociation != 0 && entry->pageAssociation != info->pageAssociation)
            continue;
        SegmentFeatures features;
        FilterResult result = ProbeSegmentFeatures(source->files[entry->source], entry, &features);
        if (result != FR_SUCCESS) return result;
        description->features |= features.features;
    }
    return FR_SUCCESS;
}

static FilterResult DescribeSource(DocumentSource* source, FileDescriptionRequest* request) {
    request->organisation = source->organisation;
    request->declaredPageCount = source->declaredPages;
    FilterResult result = DocumentReadDirectory(source, JBG2_NO_SEGMENT);
    if (result != FR_SUCCESS) {
        if (result == FR_UNSUPPORTED) DocumentDirectoryDiagnosis(source, &request->diagnosis);
        request->diagnosis.segmentNumber = source->failedNumber;
        return result;
    }
    SegmentDirectory* directory = &source->directory;
    for (uint32_t i = 0; i < directory->count; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        // Each page information is a page (a second one of the same page
        // makes that page's load fail).
        if (SegmentType(entry) != SEGMENT_PAGE_INFORMATION || entry->source != SOURCE_MAIN)
            continue;
        if (request->pageCount < request->pageCapacity) {
            request->diagnosis.segmentNumber = entry->number;
            result = DescribePage(source, i, &request->pages[request->pageCount]);
            if (result != FR_SUCCESS) return result;
        }
        request->pageCount++;
    }
    request->diagnosis.segmentNumber = JBG2_NO_SEGMENT;
    return FR_SUCCESS;
}

FilterResult DescribeFile(FileDescriptionRequest* request) {
    if (request == nullptr) return FR_INVALID_PARAMETER;
    request->organisation = 0;
    request->declaredPageCount = 0;
    request->pageCount = 0;
    request->diagnosis = LoadDiagnosis{};
    request->diagnosis.segmentNumber = JBG2_NO_SEGMENT;
    if (request->pages == nullptr && request->pageCapacity != 0) return FR_INVALID_PARAMETER;
    DocumentSource source;
    FilterResult result =
        DocumentOpen(&source, request->fileName, request->globalsName, request->flags);
    if (result == FR_SUCCESS) result = DescribeSource(&source, request);
    DocumentClose(&source);
    return result;
}
