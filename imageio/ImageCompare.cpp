// The blob search labels runs of differing pixels row by row. Each run joins
// the components of the runs above it that touch it, diagonals included
// (8-connectivity), through a union-find over the components that are still
// open. A component that no run of the current row continues is finished and
// is measured then, so the memory used follows the width of the image, not
// its area, and noise everywhere costs no more than one blob.
#include "ImageCompare.h"

#include "ImageCodecs.h"

#include <png.h>

#include <algorithm>

namespace {

struct Run {
    uint32_t start, end; // inclusive
    uint32_t node;
};

struct Component {
    uint32_t parent;
    uint64_t pixels;
    uint32_t left, top, right, bottom;
};

uint32_t Find(std::vector<Component>& nodes, uint32_t i) {
    while (nodes[i].parent != i) {
        nodes[i].parent = nodes[nodes[i].parent].parent; // path halving
        i = nodes[i].parent;
    }
    return i;
}

void Join(std::vector<Component>& nodes, uint32_t a, uint32_t b) {
    a = Find(nodes, a);
    b = Find(nodes, b);
    if (a == b) return;
    if (nodes[a].pixels < nodes[b].pixels) std::swap(a, b);
    Component& to = nodes[a];
    const Component& from = nodes[b];
    to.pixels += from.pixels;
    to.left = std::min(to.left, from.left);
    to.top = std::min(to.top, from.top);
    to.right = std::max(to.right, from.right);
    to.bottom = std::max(to.bottom, from.bottom);
    nodes[b].parent = a;
}

void Consider(const Component& component, ImageDifference* result) {
    if (component.pixels <= result->blobPixels) return;
    result->blobPixels = component.pixels;
    result->blobLeft = component.left;
    result->blobTop = component.top;
    result->blobRight = component.right;
    result->blobBottom = component.bottom;
}

// The runs of set bits in one packed row of `width` pixels (padding clear).
void FindRuns(const uint8_t* row, uint32_t width, std::vector<Run>* runs) {
    runs->clear();
    auto bit = [row](uint64_t x) { return row[x >> 3] >> (7 - (x & 7)) & 1; };
    uint64_t x = 0;
    while (x < width) {
        if ((x & 7) == 0 && row[x >> 3] == 0) {
            x += 8; // a clear byte
            continue;
        }
        if (!bit(x)) {
            ++x;
            continue;
        }
        uint64_t start = x;
        while (x < width) {
            if ((x & 7) == 0 && x + 8 <= width && row[x >> 3] == 0xFF) {
                x += 8; // a full byte
            } else if (bit(x)) {
                ++x;
            } else {
                break;
            }
        }
        runs->push_back({(uint32_t)start, (uint32_t)(x - 1), 0});
    }
}

} // namespace

ImageDifference CompareImages(const HostImage& a, const HostImage& b) {
    ImageDifference result;
    if (a.width != b.width || a.height != b.height) return result;
    result.sameSize = true;
    if (a.width == 0) return result;

    std::vector<uint8_t> xorRow(a.stride);
    uint8_t lastMask = (uint8_t)(0xFF00 >> (a.width & 7));
    std::vector<Run> previous, current;
    std::vector<Component> nodes, next;
    std::vector<uint32_t> renumber;
    for (uint32_t y = 0; y < a.height; ++y) {
        const uint8_t* rowA = a.Row(y);
        const uint8_t* rowB = b.Row(y);
        for (size_t i = 0; i < a.stride; ++i) xorRow[i] = rowA[i] ^ rowB[i];
        if (a.width & 7) xorRow[a.stride - 1] &= lastMask;
        for (uint8_t byte : xorRow) result.differing += (uint64_t)__builtin_popcount(byte);
        FindRuns(xorRow.data(), a.width, &current);

        // nodes[0, open) are the open components; the new runs follow.
        uint32_t open = (uint32_t)nodes.size();
        for (Run& run : current) {
            run.node = (uint32_t)nodes.size();
            nodes.push_back(
                {run.node, (uint64_t)run.end - run.start + 1, run.start, y, run.end, y});
        }
        // Runs above that touch a run, diagonally included; both lists are
        // sorted, so one pass over each suffices.
        size_t p = 0;
        for (const Run& run : current) {
            while (p < previous.size() && (uint64_t)previous[p].end + 1 < run.start) ++p;
            for (size_t q = p; q < previous.size() && previous[q].start <= (uint64_t)run.end + 1;
                 ++q)
                Join(nodes, previous[q].node, run.node);
        }
        // Components not continued in this row are finished.
        renumber.assign(nodes.size(), UINT32_MAX);
        for (const Run& run : current) renumber[Find(nodes, run.node)] = 0;
        for (uint32_t i = 0; i < open; ++i) {
            uint32_t root = Find(nodes, i);
            if (renumber[root] == UINT32_MAX) Consider(nodes[root], &result);
        }
        // The components still open, numbered again from 0.
        renumber.assign(nodes.size(), UINT32_MAX);
        next.clear();
        for (Run& run : current) {
            uint32_t root = Find(nodes, run.node);
            if (renumber[root] == UINT32_MAX) {
                renumber[root] = (uint32_t)next.size();
                next.push_back(nodes[root]);
                next.back().parent = renumber[root];
            }
            run.node = renumber[root];
        }
        nodes.swap(next);
        previous.swap(current);
    }
    for (const Component& component : nodes) Consider(component, &result);
    return result;
}

bool WriteDiffPng(const std::string& path, const HostImage& a, const HostImage& b,
                  ExistingFile existing, std::string* error) {
    if (a.width != b.width || a.height != b.height) {
        if (error) *error = path + ": the images differ in size";
        return false;
    }
    // Palette index per pixel: bit 1 black in A, bit 0 black in B, mapped so
    // that 0 is white.
    static const uint8_t kPalette[4][3] = {
        {kDiffWhite.r, kDiffWhite.g, kDiffWhite.b},
        {kDiffOnlyB.r, kDiffOnlyB.g, kDiffOnlyB.b},
        {kDiffOnlyA.r, kDiffOnlyA.g, kDiffOnlyA.b},
        {kDiffBoth.r, kDiffBoth.g, kDiffBoth.b},
    };
    PngWriteLayout layout;
    layout.width = a.width;
    layout.height = a.height;
    layout.bitDepth = 2;
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    layout.palette = kPalette;
    layout.paletteSize = 4;
    OutputFile file;
    if (!file.Open(path, existing, error)) return false;
    bool ok = WritePngRows(
        &file, layout, a.xResolution, a.yResolution,
        [&](uint32_t y, uint8_t* row) {
            const uint8_t* rowA = a.Row(y);
            const uint8_t* rowB = b.Row(y);
            size_t outBytes = ((size_t)a.width * 2 + 7) / 8;
            for (size_t i = 0; i < outBytes; ++i) {
                // Four pixels per output byte: half of an input byte.
                uint32_t shift = (i & 1) ? 0 : 4;
                uint32_t nibbleA = (uint32_t)(rowA[i >> 1] >> shift) & 0xF;
                uint32_t nibbleB = (uint32_t)(rowB[i >> 1] >> shift) & 0xF;
                uint32_t out = 0;
                for (int k = 3; k >= 0; --k)
                    out = out << 2 | ((nibbleA >> k) & 1) << 1 | ((nibbleB >> k) & 1);
                row[i] = (uint8_t)out;
            }
            if ((a.width & 3) != 0) row[outBytes - 1] &= (uint8_t)(0xFF00 >> (2 * (a.width & 3)));
        },
        error);
    return ok && file.Commit(error);
}
