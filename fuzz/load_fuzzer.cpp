// Fuzz target: arbitrary bytes as a JBIG2 file, through fltInfo on a file
// the kernel opened, through the host's load (its own walk of the segment
// headers, then fltLoad), as jbg2 decode runs it, and through
// fltDescribeFile and fltLoadPage (as a file, or as an embedded stream when
// the last byte's top bit is set; the second page when there is one).
// Every result must be one the load documents, the host's image must have
// the size the file declares, a page must deliver the rows its description
// gives, and nothing may stay live or open.
#include "FuzzSupport.h"
#include "HostLoad.h"
#include "base/Types.h"
#include "jbg2/FilterOperations.h"

#include <cstring>

namespace {

bool IsInfoResult(int32_t result) {
    return result == FR_SUCCESS || result == FR_FILE_READ || result == FR_INVALID_FORMAT ||
           result == FR_UNSUPPORTED;
}

bool IsLoadResult(int32_t result) {
    return result == FR_SUCCESS || result == FR_DECODE_ABORTED || result == FR_NO_MEMORY ||
           result == FR_FILE_READ || result == FR_INVALID_FORMAT || result == FR_UNSUPPORTED;
}

void CheckInfo(const std::string& path) {
    int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
    FUZZ_CHECK(file >= 0, "the kernel cannot open %s", path.c_str());
    FileInfo info{};
    info.flags = 0x1234;
    InfoRequest request{};
    request.fileHandle = file;
    request.fileInfo = &info;
    int32_t result = FuzzModule().info(&request);
    KernelFileClose(file);
    FUZZ_CHECK(IsInfoResult(result), "fltInfo returned %d", result);
    if (result == FR_SUCCESS) {
        FUZZ_CHECK(info.bitsPerPixel == 1 && info.flags == (0x1234 | 0x40), "info record");
    } else {
        FUZZ_CHECK(info.formatCode == 0 && info.flags == 0x1234, "info record touched on failure");
    }
    FuzzCheckKernelClean("fltInfo");
}

// Returns the load's result.
int32_t CheckLoad(const std::string& path, bool tolerant) {
    HostLoadOptions options;
    options.tolerant = tolerant;
    HostImage image;
    int32_t result = HostLoad(FuzzModule(), path, options, &image);
    FUZZ_CHECK(IsLoadResult(result), "load returned %d", result);
    if (result == FR_SUCCESS) {
        HostPageSize size;
        if (HostReadPageSize(path, &size)) {
            FUZZ_CHECK(image.width == size.width && image.height == size.height,
                       "image %ux%u, file says %ux%u", image.width, image.height, size.width,
                       size.height);
        } else {
            FUZZ_CHECK(image.height == 0, "rows without a page");
        }
        FUZZ_CHECK(image.bits.size() == (size_t)image.stride * image.height, "image size");
    } else {
        FUZZ_CHECK(image.bits.empty() && image.height == 0, "an image after a failed load");
    }
    FuzzCheckKernelClean(tolerant ? "a tolerant load" : "a load");
    return result;
}

// Counts the rows of a page load; each must come in order and within the
// page the request describes.
struct PageRows {
    PageLoadRequest* request;
    uint32_t rows;
    bool inOrder;
};

int32_t CountRow(uint32_t, ToolkitBitmap* bitmap, const uint8_t* row, uint32_t, uint32_t index,
                 uint32_t count, uint32_t) {
    auto* rows = static_cast<PageRows*>(bitmap->owner);
    if (row == nullptr || count != 1 || index != rows->rows || index >= rows->request->page.height)
        rows->inOrder = false;
    rows->rows++;
    return FR_SUCCESS;
}

void CheckPages(const std::string& path, bool embedded) {
    PageDescription pages[2]{};
    FileDescriptionRequest describe{};
    describe.fileName = path.c_str();
    describe.flags = embedded ? JBG2_EMBEDDED_STREAM : 0;
    describe.pages = pages;
    describe.pageCapacity = 2;
    int32_t result = fltDescribeFile(&describe);
    FUZZ_CHECK(IsLoadResult(result), "fltDescribeFile returned %d", result);
    FuzzCheckKernelClean("fltDescribeFile");

    ToolkitBitmap bitmap{};
    LoadSettings settings{};
    LoadRequest load{};
    load.fileName = path.c_str();
    load.bitmap = &bitmap;
    load.rowCallback = CountRow;
    load.settings = &settings;
    PageLoadRequest request{};
    request.load = &load;
    request.flags = describe.flags;
    request.pageNumber = result == FR_SUCCESS && describe.pageCount > 1 ? pages[1].pageNumber : 0;
    PageRows rows{&request, 0, true};
    bitmap.owner = &rows;
    result = fltLoadPage(&request);
    FUZZ_CHECK(IsLoadResult(result) || result == FR_INVALID_PARAMETER, "fltLoadPage returned %d",
               result);
    FUZZ_CHECK(rows.inOrder, "rows out of order or outside the page");
    if (result == FR_SUCCESS)
        FUZZ_CHECK(rows.rows == request.page.height || rows.rows == 0, "%u rows of a page of %u",
                   rows.rows, request.page.height);
    FuzzCheckKernelClean("fltLoadPage");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = FuzzScratchFile("input.jb2");
    FuzzWriteFile(path, data, size);
    CheckInfo(path);
    // Inputs of odd length load with tolerance for out-of-range symbol
    // numbers: one load per input keeps every input within the time limit.
    CheckLoad(path, (size & 1) != 0);
    CheckPages(path, size != 0 && (data[size - 1] & 0x80) != 0);
    return 0;
}
