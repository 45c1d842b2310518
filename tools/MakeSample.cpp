// Writes a small JBIG2 file with the module's header builders: file header,
// page information, end of page and end of file. The demo reads it back.
#include "Jbg2EncTools.h"

#include <cstdio>
#include <initializer_list>

static constexpr wchar_t kSourceTag[] = L"tools/MakeSample";

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: jbg2-sample OUT.jb2\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    PageRecord page{1728, 2339, 200, 200, 0, 1};
    uint8_t* header = nullptr;
    uint8_t* info = nullptr;
    uint8_t* endOfPage = nullptr;
    uint8_t* endOfFile = nullptr;
    bool ok = BuildFileHeader(&header, 0x01, 1) == FR_SUCCESS &&
              BuildPageInfoSegment(&info, &page, 1) == FR_SUCCESS &&
              BuildEndOfPageSegment(&endOfPage, 2) == FR_SUCCESS &&
              BuildEndOfFileSegment(&endOfFile, 3) == FR_SUCCESS &&
              fwrite(header, 1, 13, out) == 13 && fwrite(info, 1, 30, out) == 30 &&
              fwrite(endOfPage, 1, 11, out) == 11 && fwrite(endOfFile, 1, 11, out) == 11;
    for (uint8_t* block : {header, info, endOfPage, endOfFile}) JBG2_FREE(block);
    if (fclose(out) != 0) ok = false;
    if (!ok) fprintf(stderr, "jbg2-sample: cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
