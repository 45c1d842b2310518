// The four operations the toolkit calls (file information, dimensions,
// load and save) and the three beyond them (a file's pages, any one page,
// a document save).
#include "decode/DocumentDescription.h"
#include "decode/FileInformation.h"
#include "decode/LoadDriver.h"
#include "encode/DocumentEncoder.h"
#include "encode/SaveDriver.h"
#include "jbg2/FilterOperations.h"

int32_t fltInfo(InfoRequest* request) {
    return ReadFileInformation(request);
}

int32_t fltGetDimension(DimensionRequest* request) {
    if (request == nullptr || request->widthCell == nullptr || request->heightCell == nullptr)
        return FR_INVALID_PARAMETER;
    *request->widthCell = request->width;
    *request->heightCell = request->height;
    return FR_SUCCESS;
}

int32_t fltLoad(LoadRequest* request) {
    return LoadFile(request);
}

int32_t fltSave(SaveRequest* request) {
    return SaveFile(request);
}

int32_t fltDescribeFile(FileDescriptionRequest* request) {
    return DescribeFile(request);
}

int32_t fltLoadPage(PageLoadRequest* request) {
    return LoadPage(request);
}

int32_t fltSaveDocument(DocumentSaveRequest* request) {
    return SaveDocument(request);
}
