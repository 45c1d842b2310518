#include "encode/SymbolClasses.h"
#include "base/GrowingBlocks.h"
#include "encode/PixelWords_inl.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SymbolClasses";

namespace {

constexpr uint32_t kFirstBuckets = 1024;

uint32_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return (uint32_t)value;
}

uint32_t KeyBucket(const SymbolClassStore& store, int32_t w, int32_t h, uint32_t black) {
    uint64_t key = ((uint64_t)(uint32_t)w << 44) ^ ((uint64_t)(uint32_t)h << 24) ^ black;
    return Mix(key) & (store.keyBuckets - 1);
}

uint32_t HashBucket(const SymbolClassStore& store, uint64_t hash) {
    return Mix(hash) & (store.keyBuckets - 1);
}

// The class-match limit (w * h * MatchPercent) / 100 as a signed 32-bit
// value, computed without overflow: exact wherever the quotient fits, and
// wrapped to 32 bits where it does not.
int64_t MatchLimit(uint64_t area, uint32_t matchPercent) {
    uint64_t quotient = area * matchPercent / 100;
    if (quotient <= 0x7FFFFFFFu) return (int64_t)quotient;
    return (int32_t)(uint32_t)quotient;
}

// Set bits of a word, without relying on a population-count instruction
// the target may lack.
inline uint64_t CountBits(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (v * 0x0101010101010101ull) >> 56;
}

// Pixels in which the probe and class k differ; stops counting once the
// count passes cap and then returns cap + 1.
uint64_t CountDifferences(const SymbolClassStore& store, uint32_t k, uint64_t cap) {
    const ClassProbe& probe = store.probe;
    const uint64_t* a = probe.words;
    const uint64_t* b = ClassBits(&store, k);
    uint32_t words = probe.wordsPerRow;
    uint64_t differences = 0;
    for (int32_t r = 0; r < probe.height; ++r) {
        for (uint32_t i = 0; i < words; ++i) differences += CountBits(a[i] ^ b[i]);
        if (differences > cap) return cap + 1;
        a += words;
        b += words;
    }
    return differences;
}

// Pixels first to first + 63 of a row of words words (0 outside it).
inline uint64_t RowBitsAt(const uint64_t* row, uint32_t words, int64_t first) {
    int64_t index = first >= 0 ? first / 64 : -((-first + 63) / 64);
    uint32_t shift = (uint32_t)(first - index * 64);
    auto word = [row, words](int64_t i) { return i >= 0 && i < (int64_t)words ? row[i] : 0; };
    uint64_t low = word(index);
    if (shift == 0) return low;
    return low >> shift | word(index + 1) << (64 - shift);
}

// Pixels in which the probe and class k differ, the class's top left at
// (ox, oy) of the probe, over both boxes: the class's pixels outside the
// probe's box count as differences. Stops counting once the count passes
// cap and then returns cap + 1.
uint64_t CountShiftedDifferences(const SymbolClassStore& store, uint32_t k, int32_t ox, int32_t oy,
                                 uint64_t cap) {
    const ClassProbe& probe = store.probe;
    const StoredClass& c = store.classes[k];
    const uint64_t* bits = ClassBits(&store, k);
    uint32_t words = probe.wordsPerRow;
    uint64_t lastMask =
        probe.width % 64 == 0 ? ~0ull : ((uint64_t)1 << ((uint32_t)probe.width % 64)) - 1;
    uint64_t differences = 0, inside = 0;
    for (int32_t r = 0; r < probe.height; ++r) {
        const uint64_t* a = probe.words + (size_t)(uint32_t)r * words;
        int32_t classRow = r - oy;
        const uint64_t* b = classRow >= 0 && classRow < c.height
                                ? bits + (size_t)(uint32_t)classRow * c.wordsPerRow
                                : nullptr;
        for (uint32_t i = 0; i < words; ++i) {
            uint64_t q = b != nullptr ? RowBitsAt(b, c.wordsPerRow, (int64_t)i * 64 - ox) : 0;
            if (i + 1 == words) q &= lastMask;
            differences += CountBits(a[i] ^ q);
            inside += CountBits(q);
        }
        if (differences > cap) return cap + 1;
    }
    differences += c.black - inside;
    return differences > cap ? cap + 1 : differences;
}

bool SameBits(const SymbolClassStore& store, uint32_t k) {
    const StoredClass& c = store.classes[k];
    const ClassProbe& probe = store.probe;
    return c.width == probe.width && c.height == probe.height && c.hash == probe.hash &&
           memcmp(ClassBits(&store, k), probe.words,
                  (size_t)probe.wordsPerRow * (uint32_t)probe.height * sizeof(uint64_t)) == 0;
}

uint64_t QuadrantDistance(const StoredClass& c, const ClassProbe& probe) {
    uint64_t distance = 0;
    for (int q = 0; q < 4; ++q) {
        distance += c.quadrants[q] > probe.quadrants[q] ? c.quadrants[q] - probe.quadrants[q]
                                                        : probe.quadrants[q] - c.quadrants[q];
    }
    return distance;
}

// Links class k into the exact-pixel index and, unless it is latent, the
// index of sizes and black counts.
void Link(SymbolClassStore& store, uint32_t k) {
    StoredClass& c = store.classes[k];
    c.nextSameKey = kNoClass;
    if (c.latentOf == kNoClass) {
        uint32_t key = KeyBucket(store, c.width, c.height, c.black);
        c.nextSameKey = store.keyHeads[key];
        store.keyHeads[key] = k;
    }
    uint32_t exact = store.keyBuckets + HashBucket(store, c.hash);
    c.nextSameHash = store.keyHeads[exact];
    store.keyHeads[exact] = k;
}

// Keeps at most one class per bucket on average for need classes: doubles
// the tables and links every class again.
FilterResult GrowIndex(SymbolClassStore& store, size_t need) {
    if (store.keyHeads != nullptr && need <= store.keyBuckets) return FR_SUCCESS;
    uint32_t buckets = store.keyHeads == nullptr ? kFirstBuckets : store.keyBuckets * 2;
    if (buckets > 0x40000000u) return FR_NO_MEMORY;
    auto* heads = static_cast<uint32_t*>(JBG2_ALLOC((size_t)buckets * 2, sizeof(uint32_t)));
    if (heads == nullptr) return FR_NO_MEMORY;
    memset(heads, 0xFF, (size_t)buckets * 2 * sizeof(uint32_t));
    JBG2_FREE(store.keyHeads);
    store.keyHeads = heads;
    store.keyBuckets = buckets;
    for (uint32_t k = 0; k < store.count; ++k) Link(store, k);
    return FR_SUCCESS;
}

} // namespace

void ClassStoreInit(SymbolClassStore* store) {
    *store = SymbolClassStore{};
}

void ClassStoreRelease(SymbolClassStore* store) {
    JBG2_FREE(store->classes);
    JBG2_FREE(store->words);
    JBG2_FREE(store->keyHeads);
    JBG2_FREE(store->probe.words);
    *store = SymbolClassStore{};
}

// The probe loaded from the rectangle's pixels: fill(r, to) sets the bits
// of the rectangle's row r in the probe's cleared words `to` (pixel c in
// bit c % 64 of word c / 64, 1 black); the counts are popcounts of them.
template <class FillRow>
static FilterResult LoadProbe(SymbolClassStore* store, const PixelRect& rect, FillRow fill) {
    ClassProbe& probe = store->probe;
    uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
    uint32_t wordsPerRow = (w + 63) / 64;
    size_t words = (size_t)wordsPerRow * h;
    FilterResult result =
        GrowBlock(reinterpret_cast<void**>(&probe.words), &probe.wordRoom, words, sizeof(uint64_t));
    if (result != FR_SUCCESS) return result;
    probe.width = (int32_t)w;
    probe.height = (int32_t)h;
    probe.wordsPerRow = wordsPerRow;
    memset(probe.words, 0, words * sizeof(uint64_t));
    uint32_t quadrants[4] = {0, 0, 0, 0};
    uint32_t halfW = w / 2, halfH = h / 2;
    uint64_t hash = ((uint64_t)w << 32) ^ h;
    for (uint32_t r = 0; r < h; ++r) {
        uint64_t* to = probe.words + (size_t)r * wordsPerRow;
        fill(r, to);
        uint32_t left = 0, all = 0;
        for (uint32_t i = 0; i < wordsPerRow; ++i) {
            all += (uint32_t)__builtin_popcountll(to[i]);
            // The pixels of word i left of halfW.
            uint32_t first = 64 * i;
            if (first < halfW) {
                uint32_t n = halfW - first;
                uint64_t mask = n >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << n) - 1);
                left += (uint32_t)__builtin_popcountll(to[i] & mask);
            }
        }
        int bottom = r >= halfH ? 2 : 0;
        quadrants[bottom] += left;
        quadrants[bottom + 1] += all - left;
        for (uint32_t i = 0; i < wordsPerRow; ++i) hash = (hash ^ to[i]) * 0x100000001B3ull + r;
    }
    for (int q = 0; q < 4; ++q) probe.quadrants[q] = quadrants[q];
    probe.black = quadrants[0] + quadrants[1] + quadrants[2] + quadrants[3];
    probe.hash = hash;
    return FR_SUCCESS;
}

FilterResult ClassStoreLoadProbe(SymbolClassStore* store, const ByteImage* source,
                                 const PixelRect& rect) {
    uint32_t w = (uint32_t)(rect.right - rect.left);
    return LoadProbe(store, rect, [source, &rect, w](uint32_t r, uint64_t* to) {
        const uint8_t* row = source->rows[rect.top + (int32_t)r] + (uint32_t)rect.left;
        for (uint32_t c = 0; c < w; ++c) to[c >> 6] |= (uint64_t)(row[c] == 0) << (c & 63);
    });
}

// The packed source's rows are gathered eight pixels at a time: each probe
// byte is the source's eight bits from its column on, in reverse order (the
// probe keeps pixel 0 in bit 0).
FilterResult ClassStoreLoadProbePacked(SymbolClassStore* store, const PackedImage* source,
                                       const PixelRect& rect) {
    uint32_t w = (uint32_t)(rect.right - rect.left);
    return LoadProbe(store, rect, [=](uint32_t r, uint64_t* to) {
        OrPackedPixels(source->bits + (size_t)((uint32_t)rect.top + r) * source->stride,
                       (uint32_t)rect.left, w, to);
    });
}

FilterResult ClassStoreLoadProbeFromClass(SymbolClassStore* store, uint32_t k) {
    const StoredClass c = store->classes[k];
    PixelRect rect{0, 0, c.width, c.height};
    return LoadProbe(store, rect, [store, &c](uint32_t r, uint64_t* to) {
        const uint64_t* from = store->words + c.wordOffset + (size_t)r * c.wordsPerRow;
        for (uint32_t j = 0; j < c.wordsPerRow; ++j) to[j] = from[j];
    });
}

uint32_t ClassStoreFind(SymbolClassStore* store, uint32_t matchPercent) {
    const ClassProbe& probe = store->probe;
    store->lastLookupBounded = false;
    store->lastLookupExact = false;
    if (store->count == 0) return kNoClass;
    uint64_t area = (uint64_t)(uint32_t)probe.width * (uint32_t)probe.height;
    int64_t limit = MatchLimit(area, matchPercent);
    if (limit < 0 || area == 0) return kNoClass;
    // An identical class is the best there can be.
    for (uint32_t k = store->keyHeads[store->keyBuckets + HashBucket(*store, probe.hash)];
         k != kNoClass; k = store->classes[k].nextSameHash) {
        if (SameBits(*store, k)) {
            store->lastLookupExact = true;
            return k;
        }
    }
    if (limit == 0) return kNoClass;

    // Candidates differ from the probe in at least as many pixels as their
    // black counts do: black counts are tried outward from the probe's,
    // while that difference can still beat the best found.
    uint64_t best = area; // a class must differ in fewer than all pixels
    uint32_t found = kNoClass;
    uint32_t* foundLink = nullptr; // the link that leads to the found class
    // The entries visited are bounded by the black counts the limit lets
    // the lookup try, a few per count, and a few more.
    uint64_t mostVisited = kMostVisited + kVisitsPerCount * (2 * (uint64_t)limit + 1);
    uint64_t visited = 0;
    uint32_t compared = 0;
    bool bounded = false;
    for (uint64_t step = 0; !bounded; ++step) {
        uint64_t cap =
            found == kNoClass ? (area - 1 < (uint64_t)limit ? area - 1 : (uint64_t)limit) : best;
        uint64_t delta = (step + 1) / 2;
        if (delta > cap) break;
        bool below = step % 2 == 1;
        if (below && delta > probe.black) continue;
        uint64_t black = below ? probe.black - delta : probe.black + delta;
        if (black > area) continue;
        uint32_t* link =
            &store->keyHeads[KeyBucket(*store, probe.width, probe.height, (uint32_t)black)];
        for (uint32_t k = *link; k != kNoClass; link = &store->classes[k].nextSameKey, k = *link) {
            if (++visited > mostVisited) {
                bounded = true;
                break;
            }
            const StoredClass& c = store->classes[k];
            if (c.width != probe.width || c.height != probe.height || c.black != black) continue;
            cap = found == kNoClass ? cap : best;
            uint64_t atLeast = QuadrantDistance(c, probe);
            if (atLeast > cap || (found != kNoClass && atLeast == best && k > found)) continue;
            if (compared == kMostCompared) {
                bounded = true;
                break;
            }
            ++compared;
            uint64_t d = CountDifferences(*store, k, cap);
            if (d > cap || (found != kNoClass && d == best && k > found)) continue;
            best = d;
            found = k;
            foundLink = link;
        }
    }
    // The class found moves to the front of its chain: classes that keep
    // being joined stay within the lookup's bounds however long the chain.
    if (foundLink != nullptr &&
        foundLink != &store->keyHeads[KeyBucket(*store, probe.width, probe.height,
                                                store->classes[found].black)]) {
        uint32_t* head = &store->keyHeads[KeyBucket(*store, probe.width, probe.height,
                                                    store->classes[found].black)];
        *foundLink = store->classes[found].nextSameKey;
        store->classes[found].nextSameKey = *head;
        *head = found;
    }
    store->lastLookupBounded = bounded;
    store->compared += compared;
    if (compared > store->mostComparedInALookup) store->mostComparedInALookup = compared;
    return found;
}

int32_t HalfDown(int32_t value) {
    return value >= 0 ? value / 2 : -((1 - value) / 2);
}

uint32_t ClassStoreFindNear(SymbolClassStore* store, uint32_t matchPercent, uint32_t reach,
                            uint32_t leastOccurrences, uint32_t exclude, bool ownSize) {
    const ClassProbe& probe = store->probe;
    store->lastLookupBounded = false;
    if (store->count == 0) return kNoClass;
    uint64_t area = (uint64_t)(uint32_t)probe.width * (uint32_t)probe.height;
    int64_t limit = MatchLimit(area, matchPercent);
    if (limit <= 0 || area == 0) return kNoClass;
    uint64_t best = (uint64_t)limit + 1;
    uint32_t found = kNoClass;
    uint32_t compared = 0;
    bool bounded = false;
    int32_t r = (int32_t)(reach < 8 ? reach : 8);
    // Sizes nearest first: by the sum of the two size differences, the
    // probe's own first.
    for (int32_t distance = ownSize ? 0 : 1; distance <= 2 * r && !bounded; ++distance) {
        for (int32_t dh = -r; dh <= r && !bounded; ++dh) {
            int32_t rest = distance - (dh < 0 ? -dh : dh);
            if (rest < 0 || rest > r) continue;
            for (int32_t dw = -rest; dw <= rest && !bounded; dw += rest == 0 ? 1 : 2 * rest) {
                int64_t cw = (int64_t)probe.width + dw, ch = (int64_t)probe.height + dh;
                if (cw < 1 || ch < 1 || cw > INT32_MAX || ch > INT32_MAX) continue;
                int32_t ox = HalfDown((int32_t)(probe.width - cw));
                int32_t oy = HalfDown((int32_t)(probe.height - ch));
                // A quarter of an exact-size lookup's visits per size: on a
                // page of thousands of distinct shapes the lookups of every
                // lone one would otherwise cost more than the scan.
                uint64_t mostVisited =
                    (kMostVisited + kVisitsPerCount * (2 * (uint64_t)limit + 1)) / kNearVisitShare;
                uint64_t visited = 0;
                for (uint64_t step = 0;; ++step) {
                    uint64_t delta = (step + 1) / 2;
                    if (delta >= best) break;
                    bool below = step % 2 == 1;
                    if (below && delta > probe.black) continue;
                    uint64_t black = below ? probe.black - delta : probe.black + delta;
                    if (black > (uint64_t)cw * (uint64_t)ch) continue;
                    uint32_t key = KeyBucket(*store, (int32_t)cw, (int32_t)ch, (uint32_t)black);
                    for (uint32_t k = store->keyHeads[key]; k != kNoClass;
                         k = store->classes[k].nextSameKey) {
                        if (++visited > mostVisited) break;
                        const StoredClass& c = store->classes[k];
                        if (c.width != cw || c.height != ch || c.black != black ||
                            c.occurrences < leastOccurrences || k == exclude)
                            continue;
                        if (compared == kMostCompared) {
                            bounded = true;
                            break;
                        }
                        ++compared;
                        uint64_t d = CountShiftedDifferences(*store, k, ox, oy, best - 1);
                        if (d >= best) continue;
                        best = d;
                        found = k;
                    }
                    if (bounded || visited > mostVisited) break;
                }
            }
        }
    }
    store->lastLookupBounded = bounded;
    store->compared += compared;
    if (compared > store->mostComparedInALookup) store->mostComparedInALookup = compared;
    return found;
}

// Adds the probe as class *index: latent (latentOf not kNoClass) with no
// occurrence, else with one on page.
static FilterResult AddClass(SymbolClassStore* store, uint32_t page, uint32_t latentOf,
                             uint32_t founderIndex, uint32_t* index) {
    const ClassProbe& probe = store->probe;
    size_t words = (size_t)probe.wordsPerRow * (uint32_t)probe.height;
    if (store->count == 0xFFFFFFFEu) return FR_NO_MEMORY;
    size_t classRoom = store->room;
    FilterResult result = GrowBlock(reinterpret_cast<void**>(&store->classes), &classRoom,
                                    (size_t)store->count + 1, sizeof(StoredClass));
    if (result != FR_SUCCESS) return result;
    store->room = (uint32_t)(classRoom < 0xFFFFFFFFu ? classRoom : 0xFFFFFFFFu);
    if (words > (size_t)-1 - store->wordCount) return FR_NO_MEMORY;
    result = GrowBlock(reinterpret_cast<void**>(&store->words), &store->wordRoom,
                       store->wordCount + words, sizeof(uint64_t));
    if (result != FR_SUCCESS) return result;
    result = GrowIndex(*store, (size_t)store->count + 1);
    if (result != FR_SUCCESS) return result;

    uint32_t k = store->count++;
    StoredClass& c = store->classes[k];
    c.width = probe.width;
    c.height = probe.height;
    c.wordsPerRow = probe.wordsPerRow;
    c.wordOffset = store->wordCount;
    c.black = probe.black;
    for (int q = 0; q < 4; ++q) c.quadrants[q] = probe.quadrants[q];
    c.hash = probe.hash;
    bool latent = latentOf != kNoClass;
    c.occurrences = latent ? 0 : 1;
    c.pages = latent ? 0 : 1;
    c.lastPage = latent ? 0 : page;
    c.latentOf = latentOf;
    c.founderPage = page;
    c.founderIndex = founderIndex;
    c.padBelow = 0;
    c.padRight = 0;
    c.rect = PixelRect{0, 0, probe.width, probe.height};
    memcpy(store->words + store->wordCount, probe.words, words * sizeof(uint64_t));
    store->wordCount += words;
    Link(*store, k);
    *index = k;
    return FR_SUCCESS;
}

FilterResult ClassStoreAdd(SymbolClassStore* store, uint32_t page, uint32_t* index) {
    return AddClass(store, page, kNoClass, 0, index);
}

FilterResult ClassStoreAddLatent(SymbolClassStore* store, uint32_t page, uint32_t joined,
                                 uint32_t founderIndex, uint32_t* index) {
    if (joined == kNoClass) return FR_INVALID_PARAMETER;
    return AddClass(store, page, joined, founderIndex, index);
}

// Class k's bitmap replaced by the probe just loaded.
static void RecutFromProbe(SymbolClassStore* store, uint32_t k) {
    const StoredClass& c = store->classes[k];
    memcpy(store->words + c.wordOffset, store->probe.words,
           (size_t)c.wordsPerRow * (uint32_t)c.height * sizeof(uint64_t));
}

FilterResult ClassStoreRecut(SymbolClassStore* store, uint32_t k, const ByteImage* source,
                             const PixelRect& rect) {
    FilterResult result = ClassStoreLoadProbe(store, source, rect);
    if (result == FR_SUCCESS) RecutFromProbe(store, k);
    return result;
}

FilterResult ClassStoreRecutPacked(SymbolClassStore* store, uint32_t k, const PackedImage* source,
                                   const PixelRect& rect) {
    FilterResult result = ClassStoreLoadProbePacked(store, source, rect);
    if (result == FR_SUCCESS) RecutFromProbe(store, k);
    return result;
}

void ClassStoreCount(SymbolClassStore* store, uint32_t k, uint32_t page) {
    StoredClass& c = store->classes[k];
    ++c.occurrences;
    if (c.lastPage != page) {
        ++c.pages;
        c.lastPage = page;
    }
}
