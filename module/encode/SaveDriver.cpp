#include "encode/SaveDriver.h"
#include "base/ByteImage.h"
#include "encode/DictionaryPreparation.h"
#include "encode/FileWriter.h"
#include "encode/GenericCodingChoice.h"
#include "encode/GenericRegionWriter.h"
#include "encode/ImageCleanup.h"
#include "encode/SegmentBuilders.h"
#include "encode/SourceImage.h"
#include "encode/SymbolDictionaryWriter.h"
#include "encode/SymbolExtraction.h"
#include "encode/TextRegionWriter.h"
#include "encode/TextureDetection.h"
#include "jbg2/Format.h"

#include <math.h>
#include <string.h>

double ResolutionRatio(uint32_t xResolution, uint32_t yResolution, uint32_t referenceX,
                       uint32_t referenceY) {
    // Both products fit 64 bits exactly and a double to within its
    // precision: no resolution makes the ratio negative.
    uint64_t bitmapProduct = (uint64_t)xResolution * yResolution;
    uint64_t referenceProduct = (uint64_t)referenceX * referenceY;
    return (double)bitmapProduct / (double)referenceProduct;
}

// The low 32 bits of a non-negative value truncated toward zero, also where
// it would not fit a 64-bit integer: the remainder of a double by 2^32 is
// exact. At least 1 when keepOne is set.
static uint32_t LowBits(double scaled, bool keepOne) {
    if (!isfinite(scaled) || scaled < 0) return 0;
    double low = fmod(trunc(scaled), 4294967296.0);
    if (keepOne && low < 1) return 1;
    return (uint32_t)low;
}

uint32_t ScaleThreshold(uint32_t value, uint32_t factor, double ratio) {
    return LowBits((double)value * (double)factor * ratio, value != 0 && factor != 0);
}

uint32_t ScaleFewerThan(uint32_t value, uint32_t factor, double ratio) {
    if (value == 0 || factor == 0) return 0;
    // Scaled as the largest count it drops, which stays at least 1.
    uint32_t dropped = LowBits(((double)value * (double)factor - 1) * ratio, true);
    return dropped == 0xFFFFFFFFu ? dropped : dropped + 1;
}

ExtractionSettings ExtractionSettingsFor(const SaveOptions& options, double ratio, uint32_t width,
                                         uint32_t height) {
    auto scaled = [ratio](const uint8_t* field, uint32_t factor) {
        return ScaleThreshold(LoadLe32(field), factor, ratio);
    };
    ExtractionSettings settings{};
    settings.minPixels = scaled(options.minPixels, 1);
    settings.minWidth = scaled(options.minWidth, 1);
    settings.minHeight = scaled(options.minHeight, 1);
    settings.maxPixels = scaled(options.maxPixels, 1);
    settings.maxWidth = scaled(options.maxWidth, 1);
    settings.maxHeight = scaled(options.maxHeight, 1);
    settings.matchPercent = LoadLe32(options.matchPercent);
    settings.diffMinPixels = ScaleFewerThan(LoadLe32(options.diffMinPixels), 2, ratio);
    settings.noiseMaxPixels = scaled(options.noiseSize, 2);
    settings.flags = LoadLe32(options.extractionFlags);
    settings.width = width;
    settings.height = height;
    if (LoadLe32(options.flagWord) & JBG2_SAVE_REFINE) settings.refineMinPixels = kRefineMinPixels;
    settings.alignBaselines = true;
    return settings;
}

// What a text-mode save hands the writer: the symbols the extraction found
// and the residue they leave, which becomes the generic region.
struct TextRecords {
    PackedImage residue; // 1 black
    PackedRows residueRows;
    PackedCrop region; // the residue's inked box
    HeightClass* heightClasses;
    uint32_t heightClassCount;
    SymbolInstance* instances;
    uint32_t instanceCount;
    OccurrenceRefinements refinements;
    SymbolDictionaryInput dictionary;
    TextRegionInput text;
};

// Extracts the page's symbols with the options' thresholds scaled to the
// bitmap's resolution and fills the dictionary and text region records for
// what was found. The residue is left for cropping; on failure whatever
// exists stays in records for ReleaseTextRecords.
static FilterResult ExtractText(const PackedRows* page, const SaveOptions& options, double ratio,
                                TextRecords* records) {
    uint32_t width = page->width, height = page->height;
    ExtractionSettings settings = ExtractionSettingsFor(options, ratio, width, height);
    FilterResult result =
        ExtractSymbolsFromRows(page, ratio, &settings, &records->residue, &records->heightClasses,
                               &records->heightClassCount, &records->instances,
                               &records->instanceCount, &records->refinements);
    if (result != FR_SUCCESS) return result;

    SymbolDictionaryInput& dictionary = records->dictionary;
    dictionary.heightClasses = records->heightClasses;
    dictionary.heightClassCount = records->heightClassCount;
    dictionary.flags = LoadLe32(options.flagWord) & SAVE_WRITER_FLAGS;
    dictionary.sdTemplate = options.sdTemplate;
    for (int i = 0; i < 8; ++i) dictionary.atBytes[i] = options.sdAt[i];

    TextRegionInput& text = records->text;
    text.instances = records->instances;
    text.instanceCount = records->instanceCount;
    // The dictionary's symbols, in the order the text region numbers them.
    // Each symbol stands for at least one object of the page, so the sum
    // stays below the page's pixel count.
    text.symbolCount = 0;
    for (uint32_t g = 0; g < records->heightClassCount; ++g)
        text.symbolCount += records->heightClasses[g].count;
    text.width = width;
    text.height = height;
    text.x = 0;
    text.y = 0;
    if (records->refinements.refined != 0) text.refinements = records->refinements.list;
    // The symbols are padded to their lines' baselines: the instances are
    // coded a row of bottom edges at a time.
    text.rowsOfBottoms = settings.alignBaselines;
    return FR_SUCCESS;
}

static void ReleaseTextRecords(TextRecords* records) {
    PackedImageRelease(&records->residue);
    ReleaseOccurrenceRefinements(&records->refinements);
    ReleasePreparedDictionary(&records->heightClasses, &records->heightClassCount,
                              &records->instances, &records->instanceCount);
    records->dictionary = SymbolDictionaryInput{};
    records->text = TextRegionInput{};
}

FilterResult InkedCrop(const PackedRows* rows, PackedCrop* crop) {
    PixelRect rect{};
    *crop = PackedCrop{rows, 0, 0, 0, 0};
    FilterResult result = FindInkedBox(rows, &rect);
    if (result == FR_SUCCESS && rect.right >= 0) {
        *crop = PackedCrop{rows, (uint32_t)rect.left, (uint32_t)rect.top,
                           (uint32_t)rect.right - (uint32_t)rect.left,
                           (uint32_t)rect.bottom - (uint32_t)rect.top};
    }
    return result;
}

// Text mode: the page's symbols, their placements, and the residue they
// leave, its inked box in records->region. The page is read through the
// row source, never held whole but as packed planes.
static FilterResult PrepareTextMode(SaveRequest* request, double ratio, TextRecords* records) {
    SourceRows source;
    FilterResult result = SourceRowsOpen(request, &source);
    if (result != FR_SUCCESS) return result;
    result = ExtractText(&source.rows, request->options, ratio, records);
    SourceRowsClose(&source);
    if (result != FR_SUCCESS) return result;
    records->residueRows = PackedImageRows(&records->residue);
    return InkedCrop(&records->residueRows, &records->region);
}

FilterResult CleanGenericPage(ByteImage* page, uint32_t noiseSize, double ratio) {
    if (noiseSize == 0) return FR_SUCCESS;
    // Specks of a dithered or halftoned picture are part of it.
    TextureMap texture{};
    FilterResult result = FindTexture(page, ratio, &texture);
    if (result == FR_SUCCESS)
        result = RemoveSmallObjects(page, ScaleThreshold(noiseSize, 1, ratio), &texture);
    TextureMapRelease(&texture);
    return result;
}

// The texture map is found on a packed copy, released before the clean-up
// makes its own.
FilterResult CleanGenericPagePacked(PackedImage* page, uint32_t noiseSize, double ratio) {
    if (noiseSize == 0) return FR_SUCCESS;
    PackedImage traced{};
    TextureMap texture{};
    FilterResult result = PackedImageAllocate(&traced, page->width, page->height);
    if (result == FR_SUCCESS) {
        memcpy(traced.bits, page->bits, page->stride * page->height);
        result = FindTexturePacked(&traced, page, ratio, &texture);
    }
    PackedImageRelease(&traced);
    if (result == FR_SUCCESS)
        result = RemoveSmallObjectsPacked(page, ScaleThreshold(noiseSize, 1, ratio), &texture);
    TextureMapRelease(&texture);
    return result;
}

GenericRegionInput GenericInputFor(const PackedCrop* region, const SaveOptions& options,
                                   uint32_t flagWord) {
    GenericRegionInput generic{};
    // Only the coder flags the record defines: the writer's own bits stay its own.
    uint32_t coderFlags =
        LoadLe32(options.genericCoderFlags) & (GENERIC_NO_END_MARKER | GENERIC_TPGDON);
    generic.flags = (flagWord & SAVE_WRITER_FLAGS) | coderFlags;
    if (flagWord & JBG2_SAVE_CHOOSE_AT) generic.flags |= GENERIC_INPUT_CHOOSE_AT;
    // Text mode takes the time to choose among more sets, for fewer bytes;
    // generic mode stays fast.
    if ((flagWord & JBG2_SAVE_CHOOSE_AT) && (flagWord & SAVE_TEXT_MODE))
        generic.flags |= GENERIC_INPUT_CHOOSE_WIDELY;
    generic.gbTemplate = options.gbTemplate;
    for (int i = 0; i < 8; ++i) generic.atBytes[i] = options.gbAt[i];
    generic.packed = region;
    generic.x = region->left;
    generic.y = region->top;
    return generic;
}

// The page information of the bitmap: the default pixel is black when
// symbols are drawn (the writer makes it white for the OR and XOR layout),
// and the page is lossless unless noise or difference blobs may be dropped.
static PageRecord PageRecordFor(const ToolkitBitmap* bitmap, bool hasSymbols,
                                const SaveOptions& options) {
    PageRecord record{};
    record.width = bitmap->width;
    record.height = bitmap->height;
    record.xResolution = bitmap->xResolution;
    record.yResolution = bitmap->yResolution;
    record.defaultPixelFlag = hasSymbols ? PAGE_DEFAULT_PIXEL_ONE : 0;
    bool lossless = LoadLe32(options.diffMinPixels) == 0 && LoadLe32(options.noiseSize) == 0;
    record.losslessFlag = lossless ? PAGE_EVENTUALLY_LOSSLESS : 0;
    return record;
}

// Generic mode without noise clean-up: the page is read twice through the
// row source, once for its inked box and once while the box is coded, so
// the module never holds more of it than a row.
// With into the file goes to that stream (open, left open). With
// SAVE_TEXT_MODE in flagWord (a text page coded as one generic region) the
// AT pixels are chosen as text mode chooses them. With skipAbove, a region
// estimated (EstimateGenericBytes) at more bytes than that is not coded:
// *skipped is set and nothing is written.
static FilterResult SaveGenericStreamed(SaveRequest* request, uint32_t flagWord,
                                        OutputStream* into = nullptr, uint64_t skipAbove = 0,
                                        bool* skipped = nullptr) {
    const SaveOptions& options = request->options;
    SourceRows source;
    FilterResult result = SourceRowsOpen(request, &source);
    if (result != FR_SUCCESS) return result;
    PackedCrop region{};
    result = InkedCrop(&source.rows, &region);
    GenericRegionInput generic = GenericInputFor(&region, options, flagWord);
    if (result == FR_SUCCESS && skipAbove != 0 && skipped != nullptr && region.height != 0) {
        MqEncoder encoder{};
        uint64_t estimate = 0;
        result = MqEncoderAllocate(&encoder, kGenericContexts);
        if (result == FR_SUCCESS) result = EstimateGenericBytes(&generic, &encoder, &estimate);
        MqEncoderRelease(&encoder);
        if (result == FR_SUCCESS && estimate > skipAbove) {
            *skipped = true;
            SourceRowsClose(&source);
            return FR_SUCCESS;
        }
    }
    if (result == FR_SUCCESS) {
        PageRecord record = PageRecordFor(request->bitmap, false, options);
        result = WriteJbig2File(request, region.height != 0 ? &generic : nullptr, nullptr, nullptr,
                                &record, flagWord & kFileWriterFlags, nullptr, into);
    }
    SourceRowsClose(&source);
    return result;
}

// A text-mode file whose generic region (the residue) takes less than
// this share of it (in percent) is taken to be smaller than one generic
// region of the page, which is not tried: on the scans it never was
// (the least share where it was, 61 %). Below kAlwaysTriedBytes the
// segments' own fields weigh too much for the share to tell.
constexpr uint64_t kLeastResidueShareTried = 50;
constexpr uint64_t kAlwaysTriedBytes = 4096;
// Nor is a region estimated, from a sample with the standard AT pixels, at
// more than this many times the text-mode file (a small text page: its
// generic region is ten times as large), before its AT pixels are chosen.
// On the scans the estimate was 0.8 to 2.0 times the region's bytes.
constexpr uint64_t kMostEstimatedRatio = 4;

// Codes the page as one generic region of every pixel, with the save's
// generic options, into memory, and writes that over the file when it is
// smaller than the text-mode file written. The region's AT pixels are
// chosen as text mode chooses them, afresh: the region is the same with
// and without loss, so the default file is never the larger for them.
// (Taking the residue's instead saved a choice, but a lossy residue then
// gave bois-4 and ortiz-04 a default file larger than the lossless one.)
static FilterResult SaveGenericIfSmaller(SaveRequest* request, uint32_t flagWord,
                                         const WrittenSizes& written) {
    if (written.file >= kAlwaysTriedBytes &&
        written.genericRegion * 100 < written.file * kLeastResidueShareTried)
        return FR_SUCCESS;
    SaveRequest exact = *request;
    StoreLe32(exact.options.noiseSize, 0);
    StoreLe32(exact.options.diffMinPixels, 0);
    OutputStream memory;
    FilterResult result = StreamOpenMemory(&memory);
    bool skipped = false;
    if (result == FR_SUCCESS)
        result = SaveGenericStreamed(&exact, flagWord, &memory, written.file * kMostEstimatedRatio,
                                     &skipped);
    FilterResult closed = StreamClose(&memory);
    if (result == FR_SUCCESS) result = closed;
    if (result == FR_SUCCESS && !skipped && memory.memoryUsed < written.file) {
        OutputStream file;
        result = StreamOpen(&file, request->fileName);
        // The bytes go out in pieces a direct write takes.
        for (size_t at = 0; result == FR_SUCCESS && at < memory.memoryUsed;) {
            size_t piece =
                memory.memoryUsed - at < 0x40000000u ? memory.memoryUsed - at : 0x40000000u;
            result = StreamWriteDirect(memory.memory + at, (uint32_t)piece, &file);
            at += piece;
        }
        closed = StreamClose(&file);
        if (result == FR_SUCCESS) result = closed;
    }
    StreamReleaseMemory(&memory);
    return result;
}

FilterResult SaveFile(SaveRequest* request) {
    if (request == nullptr || request->bitmap == nullptr) return FR_INVALID_PARAMETER;
    const ToolkitBitmap* bitmap = request->bitmap;
    const SaveOptions& options = request->options;
    uint32_t flagWord = LoadLe32(options.flagWord);
    if (!(flagWord & SAVE_TEXT_MODE) && LoadLe32(options.noiseSize) == 0)
        return SaveGenericStreamed(request, flagWord);
    double ratio = ResolutionRatio(bitmap->xResolution, bitmap->yResolution,
                                   LoadLe32(options.referenceXResolution),
                                   LoadLe32(options.referenceYResolution));

    PackedImage page{};
    PackedRows pageRows{};
    PackedCrop region{};
    TextRecords textRecords{};
    const SymbolDictionaryInput* dictionary = nullptr;
    const TextRegionInput* text = nullptr;
    FilterResult result = FR_SUCCESS;
    if (flagWord & SAVE_TEXT_MODE) {
        result = PrepareTextMode(request, ratio, &textRecords);
        region = textRecords.region;
        if (result == FR_SUCCESS && textRecords.heightClassCount != 0) {
            dictionary = &textRecords.dictionary;
            if (textRecords.instanceCount != 0) text = &textRecords.text;
        }
    } else {
        // The page is held packed, cleaned, and coded from its rows.
        result = ReadPackedSourceImage(request, &page);
        if (result == FR_SUCCESS)
            result = CleanGenericPagePacked(&page, LoadLe32(options.noiseSize), ratio);
        pageRows = PackedImageRows(&page);
        if (result == FR_SUCCESS) result = InkedCrop(&pageRows, &region);
    }
    WrittenSizes written{};
    if (result == FR_SUCCESS) {
        GenericRegionInput generic = GenericInputFor(&region, options, flagWord);
        PageRecord record =
            PageRecordFor(bitmap, dictionary != nullptr || text != nullptr, options);
        result = WriteJbig2File(request, region.height != 0 ? &generic : nullptr, dictionary, text,
                                &record, flagWord & kFileWriterFlags, &written);
    }
    PackedImageRelease(&page);
    ReleaseTextRecords(&textRecords);
    // A page whose ink is mostly no symbols (drawings, music, a book's dark
    // edge) may take fewer bytes as one generic region of every pixel, which
    // loses nothing: then that is the file.
    if (result == FR_SUCCESS && (flagWord & SAVE_TEXT_MODE) && (flagWord & JBG2_SAVE_SMALLEST))
        result = SaveGenericIfSmaller(request, flagWord, written);
    return result;
}
