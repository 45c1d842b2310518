#include "encode/GenericCodingChoice.h"
#include "base/ByteImage.h"
#include "coding/GenericEncoder.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/GenericCodingChoice";

// A region of at most this many pixels is tried whole.
static constexpr uint64_t kWholeAreaPixels = 65536;
// Rows of the sample of a larger region: a sixteenth, in bands of at least
// kBandRows consecutive rows (the coder's statistics settle over a band).
// Chosen widely, a seventh in bands of at least kWideBandRows: the first
// rows of a band see the rows of another band above them, and in bands of
// 16 an AT set that reaches four rows up came out worse on the sample than
// the nominal one where it codes the page 4 % smaller.
static constexpr uint32_t kSampleShare = 16, kWideSampleShare = 7;
static constexpr uint32_t kBandRows = 16, kWideBandRows = 64;
// Offsets the period search looks at: (-d, 0) up to kMaxShift and (0, -k)
// up to kMaxRise.
static constexpr uint32_t kMaxShift = 32;
static constexpr uint32_t kMaxRise = 16;
// Rows of the sample the period search looks at: one in kCountEvery.
static constexpr uint32_t kCountEvery = 4;
// The nearest offsets each template's fixed pixels do not hold already: the
// current row reaches x - 4, x - 3, x - 2 and x - 4 in GBTEMPLATE 0-3, and
// the row two above holds (0, -2) except in GBTEMPLATE 3, which has no such
// row.
static constexpr uint32_t kFirstShift[4] = {5, 4, 3, 5};
static constexpr uint32_t kFirstRise[4] = {3, 3, 3, 2};
// A partial sample's counts are estimates: another set must beat the best
// so far by more than 1/kMargin of its bytes, so that a near tie keeps the
// nominal set. Chosen widely, on the larger sample, 1/kWideMargin: 1/128
// left the nominal set on regions where another pays by 0.5 % to 1 %, and
// the lossless text files of 39 scanned pages came to 0.26 % more. A set
// the sample misjudges may cost a region a little more than the nominal
// one would.
static constexpr uint32_t kMargin = 128, kWideMargin = 2048;
// A region the nominal set codes in fewer bytes (by the narrow sample's
// estimate) is chosen for narrowly even when asked to choose widely: the
// wide sample and its sets would cost it more time than the bytes they can
// save are worth. A rendered page's residue (a few hundred scattered
// pixels over the page's text box) took a fifth of its page's time; on
// the scans no file changed.
static constexpr uint64_t kLeastWideBytes = 4096;
// GBTEMPLATE 0's other AT sets, found by searching scans page by page: they
// reach up to the rows three and four above, where a scanned stroke, a
// stave or a screened area goes on. The best of them codes a scanned page
// up to 5 % smaller than the nominal set (fax pages, scores, magazine
// pages); on rendered text the nominal set stays.
static constexpr int8_t kTemplate0Reaching[][8] = {
    {3, -1, -3, -1, 0, -3, -1, -3},
    {2, -3, -4, -2, 0, -3, -1, -3},
    {2, -2, -4, -1, 2, -3, -2, -3},
};

ChoiceSample ChoiceSampleFor(uint32_t width, uint32_t height, bool wide) {
    ChoiceSample sample{};
    uint32_t leastRows = wide ? kWideBandRows : kBandRows;
    uint32_t target = height / (wide ? kWideSampleShare : kSampleShare);
    if (target < leastRows) target = leastRows;
    uint32_t bands = (target + leastRows - 1) / leastRows;
    if (bands > kChoiceMaxBands) bands = kChoiceMaxBands;
    uint32_t bandRows = (target + bands - 1) / bands;
    if ((uint64_t)width * height <= kWholeAreaPixels || (uint64_t)bands * bandRows >= height) {
        sample.bandCount = 1;
        sample.bandRows = sample.rows = height;
        sample.wholeArea = true;
        return sample;
    }
    sample.bandCount = bands;
    sample.bandRows = bandRows;
    sample.rows = bands * bandRows;
    uint64_t spare = height - bandRows;
    for (uint32_t j = 0; j < bands; ++j)
        sample.bandTop[j] =
            bands == 1 ? (uint32_t)(spare / 2) : (uint32_t)(spare * j / (bands - 1));
    return sample;
}

namespace {

// Row y of a region given as a ByteImage (any non-zero byte black).
FilterResult FillImageRow(void* context, uint32_t y, uint8_t* pixels) {
    const ByteImage* image = static_cast<const ByteImage*>(context);
    const uint8_t* row = image->pixels + (size_t)y * image->width;
    for (uint32_t x = 0; x < image->width; ++x) pixels[x] = row[x] != 0;
    return FR_SUCCESS;
}

GenericRowFeed RegionFeed(const GenericRegionInput* input) {
    if (input->packed != nullptr) return PackedCropFeed(input->packed);
    return GenericRowFeed{const_cast<ByteImage*>(&input->image), FillImageRow};
}

// The sample's rows one after the other, as one image of sample.rows rows.
struct SampleRows {
    GenericRowFeed region;
    const ChoiceSample* sample;
};

FilterResult FillSampleRow(void* context, uint32_t y, uint8_t* pixels) {
    const SampleRows* rows = static_cast<const SampleRows*>(context);
    const ChoiceSample& sample = *rows->sample;
    uint32_t regionRow = sample.bandTop[y / sample.bandRows] + y % sample.bandRows;
    return rows->region.fill(rows->region.context, regionRow, pixels);
}

struct Trials {
    uint8_t gbTemplate;
    bool wide; // also the sets that reach further up, on the larger sample
    uint32_t width;
    ChoiceSample sample;
    SampleRows rows;
    MqEncoder* encoder;
    OutputStream counter;
    uint32_t count;
};

// The bytes the sample codes to with the AT pixels at and typical
// prediction tpgdon (the end marker left out: all candidates share it).
FilterResult TrialBytes(Trials* trials, const int8_t at[8], uint32_t tpgdon, uint32_t* bytes) {
    GenericCodingState state;
    FilterResult result = GenericStateSetup(&state, trials->width, trials->sample.rows,
                                            trials->gbTemplate, at, tpgdon);
    if (result == FR_SUCCESS) {
        trials->counter.segmentBytes = 0;
        trials->counter.fill = 0;
        MqEncoderInit(trials->encoder, GenericContextsUsed(trials->gbTemplate));
        result = GenericEncodeFedRows(&state, trials->encoder, &trials->counter,
                                      GenericRowFeed{&trials->rows, FillSampleRow});
        MqEncoderFlush(trials->encoder, &trials->counter);
        *bytes = trials->counter.segmentBytes;
        trials->count++;
    }
    GenericStateRelease(&state);
    return result;
}

// How often, over the sample, a pixel that differs from its left or upper
// neighbour equals the pixel d to its left (shift[d]) or k above (rise[k]).
struct PeriodCounts {
    uint64_t shift[kMaxShift + 1];
    uint64_t rise[kMaxRise + 1];
};

// One row of the count: row holds the pixels with kMaxShift zeros before
// them; above[k] is the row k above (above[0] unused), available for k <=
// reach.
void CountRow(const uint8_t* row, const uint8_t* const* above, uint32_t reach, uint32_t width,
              uint32_t firstShift, uint32_t firstRise, PeriodCounts* counts) {
    const uint8_t* up = above[1];
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t p = row[x];
        if (p == row[(int64_t)x - 1] && p == up[x]) continue;
        for (uint32_t d = firstShift; d <= kMaxShift; ++d)
            counts->shift[d] += row[(int64_t)x - d] == p;
        for (uint32_t k = firstRise; k <= reach; ++k) counts->rise[k] += above[k][x] == p;
    }
}

// Counts the sample's periods, reading its rows through the feed.
FilterResult CountPeriods(Trials* trials, PeriodCounts* counts) {
    memset(counts, 0, sizeof *counts);
    uint32_t width = trials->width;
    uint64_t stride = (uint64_t)width + kMaxShift;
    uint64_t bytes = stride * (kMaxRise + 1);
    if (bytes > kMaxBlockBytes) return FR_NO_MEMORY;
    uint8_t* ring = static_cast<uint8_t*>(JBG2_ALLOC((size_t)bytes, 1)); // cleared: the pads read 0
    if (ring == nullptr) return FR_NO_MEMORY;
    const ChoiceSample& sample = trials->sample;
    uint32_t firstShift = kFirstShift[trials->gbTemplate & 3];
    uint32_t firstRise = kFirstRise[trials->gbTemplate & 3];
    FilterResult result = FR_SUCCESS;
    for (uint32_t band = 0; band < sample.bandCount && result == FR_SUCCESS; ++band) {
        for (uint32_t r = 0; r < sample.bandRows; ++r) {
            uint8_t* row = ring + (r % (kMaxRise + 1)) * stride + kMaxShift;
            result = trials->rows.region.fill(trials->rows.region.context, sample.bandTop[band] + r,
                                              row);
            if (result != FR_SUCCESS) break;
            // Row 0's upper neighbour is in another band; every
            // kCountEvery-th row is enough for the counts.
            if (r == 0 || r % kCountEvery != 0) continue;
            const uint8_t* above[kMaxRise + 1];
            uint32_t reach = r < kMaxRise ? r : kMaxRise;
            for (uint32_t k = 1; k <= reach; ++k)
                above[k] = ring + ((r - k) % (kMaxRise + 1)) * stride + kMaxShift;
            CountRow(row, above, reach, width, firstShift, firstRise, counts);
        }
    }
    JBG2_FREE(ring);
    return result;
}

// The offset of the highest count in [first, last], the nearest on a tie;
// 0 when none is above 0.
uint32_t MostRepeated(const uint64_t* counts, uint32_t first, uint32_t last) {
    uint32_t best = 0;
    for (uint32_t i = first; i <= last; ++i) {
        if (counts[i] > (best != 0 ? counts[best] : 0)) best = i;
    }
    return best;
}

struct Candidate {
    int8_t at[8];
    uint32_t tpgdon;
    uint32_t bytes;
};

// The template's nominal AT pixels with typical prediction on.
Candidate NominalCandidate(uint8_t gbTemplate) {
    Candidate nominal{};
    memcpy(nominal.at, GenericNominalAt(gbTemplate), 2 * GenericAtCount(gbTemplate));
    nominal.tpgdon = 1;
    return nominal;
}

// Codes candidate; it becomes best when it needs fewer bytes (beyond the
// margin of a partial sample).
FilterResult Try(Trials* trials, const Candidate& candidate, Candidate* best) {
    Candidate tried = candidate;
    FilterResult result = TrialBytes(trials, tried.at, tried.tpgdon, &tried.bytes);
    if (result != FR_SUCCESS) return result;

    uint32_t margin = trials->wide ? kWideMargin : kMargin;
    uint64_t needed = trials->sample.wholeArea ? tried.bytes : tried.bytes + tried.bytes / margin;
    if (needed < best->bytes) *best = tried;
    return FR_SUCCESS;
}

// The other candidates tried after the nominal one, which best holds with
// its bytes on the trials' sample.
FilterResult RunTrials(Trials* trials, Candidate* best) {
    uint8_t gbTemplate = trials->gbTemplate;
    Candidate plain = *best;
    plain.tpgdon = 0;
    FilterResult result = Try(trials, plain, best);
    if (result != FR_SUCCESS) return result;

    PeriodCounts counts;
    result = CountPeriods(trials, &counts);
    if (result != FR_SUCCESS) return result;
    uint32_t shift = MostRepeated(counts.shift, kFirstShift[gbTemplate & 3], kMaxShift);
    uint32_t rise = MostRepeated(counts.rise, kFirstRise[gbTemplate & 3], kMaxRise);
    Candidate base = *best;
    if (shift != 0) {
        Candidate moved = base;
        moved.at[0] = (int8_t) - (int32_t)shift, moved.at[1] = 0;
        result = Try(trials, moved, best);
    }
    if (result == FR_SUCCESS && rise != 0) {
        Candidate moved = base;
        moved.at[0] = 0, moved.at[1] = (int8_t) - (int32_t)rise;
        result = Try(trials, moved, best);
    }
    if (result == FR_SUCCESS && shift != 0 && gbTemplate == 0) {
        // The period along the row twice: A1 on the current row, A2 on the
        // row above, where a repeating pattern's shifted pixel lies too.
        Candidate moved = base;
        moved.at[0] = (int8_t) - (int32_t)shift, moved.at[1] = 0;
        moved.at[2] = (int8_t) - (int32_t)shift, moved.at[3] = -1;
        result = Try(trials, moved, best);
    }
    for (size_t k = 0; trials->wide && gbTemplate == 0 && result == FR_SUCCESS &&
                       k < sizeof kTemplate0Reaching / sizeof kTemplate0Reaching[0];
         ++k) {
        Candidate reaching = base;
        memcpy(reaching.at, kTemplate0Reaching[k], sizeof reaching.at);
        result = Try(trials, reaching, best);
    }
    return result;
}

// The trials of input's rows (a region of width x height pixels, neither
// 0) on its sample, wide or not, counted through an open counter stream
// (FR_NO_MEMORY without one; the caller closes it either way), and the
// nominal candidate with its bytes on that sample in *nominal.
FilterResult OpenTrials(const GenericRegionInput* input, MqEncoder* encoder, uint32_t width,
                        uint32_t height, bool wide, Trials* trials, Candidate* nominal) {
    *trials = Trials{};
    trials->gbTemplate = input->gbTemplate & 3;
    trials->wide = wide;
    trials->width = width;
    trials->sample = ChoiceSampleFor(width, height, wide);
    trials->rows = SampleRows{RegionFeed(input), &trials->sample};
    trials->encoder = encoder;
    *nominal = NominalCandidate(trials->gbTemplate);
    FilterResult result = StreamOpenCounter(&trials->counter);
    if (result != FR_SUCCESS) return result;
    return TrialBytes(trials, nominal->at, nominal->tpgdon, &nominal->bytes);
}

// A sample's bytes scaled up to the region's height rows, kept from
// wrapping.
uint64_t ScaledBytes(uint32_t sampleBytes, uint32_t height, const ChoiceSample& sample) {
    return sampleBytes > UINT64_MAX / height ? UINT64_MAX
                                             : (uint64_t)sampleBytes * height / sample.rows;
}

void RegionSize(const GenericRegionInput* input, uint32_t* width, uint32_t* height) {
    *width = input->packed != nullptr ? input->packed->width : input->image.width;
    *height = input->packed != nullptr ? input->packed->height : input->image.height;
}

} // namespace

FilterResult EstimateGenericBytes(const GenericRegionInput* input, MqEncoder* encoder,
                                  uint64_t* bytes) {
    *bytes = 0;
    uint32_t width = 0, height = 0;
    RegionSize(input, &width, &height);
    if (width == 0 || height == 0) return FR_SUCCESS;
    Trials trials;
    Candidate nominal{};
    FilterResult result = OpenTrials(input, encoder, width, height, false, &trials, &nominal);
    StreamClose(&trials.counter);
    if (result == FR_SUCCESS) *bytes = ScaledBytes(nominal.bytes, height, trials.sample);
    return result;
}

FilterResult ChooseGenericCoding(const GenericRegionInput* input, MqEncoder* encoder,
                                 GenericCodingChoice* choice) {
    *choice = GenericCodingChoice{};
    Candidate nominal = NominalCandidate(input->gbTemplate & 3);
    memcpy(choice->atBytes, nominal.at, sizeof choice->atBytes);
    choice->tpgdon = nominal.tpgdon;
    uint32_t width = 0, height = 0;
    RegionSize(input, &width, &height);
    if (width == 0 || height == 0) return FR_SUCCESS;

    // The narrow sample first; asked to choose widely, a region it
    // estimates at kLeastWideBytes or more is tried again on the wide one.
    Trials trials;
    Candidate best{};
    FilterResult result = OpenTrials(input, encoder, width, height, false, &trials, &best);
    if (result == FR_SUCCESS && (input->flags & GENERIC_INPUT_CHOOSE_WIDELY) != 0 &&
        ScaledBytes(best.bytes, height, trials.sample) >= kLeastWideBytes) {
        StreamClose(&trials.counter);
        result = OpenTrials(input, encoder, width, height, true, &trials, &best);
    }
    if (result == FR_SUCCESS) result = RunTrials(&trials, &best);
    StreamClose(&trials.counter);
    choice->trials = trials.count;
    if (result != FR_SUCCESS) return result;
    memcpy(choice->atBytes, best.at, sizeof best.at);
    choice->tpgdon = best.tpgdon;
    return FR_SUCCESS;
}
