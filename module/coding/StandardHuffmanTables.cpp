// The fifteen standard Huffman tables, as lines {range low, prefix length,
// range length, kind}, built once into look-up tables that every load and
// thread shares read-only.
#include "coding/HuffmanTable.h"

#include <pthread.h>

namespace {

constexpr uint8_t R = kHuffmanRange, L = kHuffmanLower, U = kHuffmanUpper, O = kHuffmanOob;

// 1: non-negative values, mostly small (run lengths, sizes).
const HuffmanLine kTable1[] = {{0, 1, 4, R}, {16, 2, 8, R}, {272, 3, 16, R}, {65808, 3, 32, U}};
// 2 and 3: small values with OOB; 3 with negative values too.
const HuffmanLine kTable2[] = {{0, 1, 0, R},  {1, 2, 0, R},   {2, 3, 0, R}, {3, 4, 3, R},
                               {11, 5, 6, R}, {75, 6, 32, U}, {0, 6, 0, O}};
const HuffmanLine kTable3[] = {{-256, 8, 8, R},  {0, 1, 0, R},   {1, 2, 0, R},
                               {2, 3, 0, R},     {3, 4, 3, R},   {11, 5, 6, R},
                               {-257, 8, 32, L}, {75, 7, 32, U}, {0, 6, 0, O}};
// 4 and 5: values from 1; 5 with negative values too.
const HuffmanLine kTable4[] = {{1, 1, 0, R}, {2, 2, 0, R},  {3, 3, 0, R},
                               {4, 4, 3, R}, {12, 5, 6, R}, {76, 5, 32, U}};
const HuffmanLine kTable5[] = {{-255, 7, 8, R}, {1, 1, 0, R},  {2, 2, 0, R},     {3, 3, 0, R},
                               {4, 4, 3, R},    {12, 5, 6, R}, {-256, 7, 32, L}, {76, 6, 32, U}};
// 6 and 7: first S values of strips.
const HuffmanLine kTable6[] = {
    {-2048, 5, 10, R}, {-1024, 4, 9, R}, {-512, 4, 8, R},   {-256, 4, 7, R}, {-128, 5, 6, R},
    {-64, 5, 5, R},    {-32, 4, 5, R},   {0, 2, 7, R},      {128, 3, 7, R},  {256, 3, 8, R},
    {512, 4, 9, R},    {1024, 4, 10, R}, {-2049, 6, 32, L}, {2048, 6, 32, U}};
const HuffmanLine kTable7[] = {
    {-1024, 4, 9, R}, {-512, 3, 8, R}, {-256, 4, 7, R},  {-128, 5, 6, R},   {-64, 5, 5, R},
    {-32, 4, 5, R},   {0, 4, 5, R},    {32, 5, 5, R},    {64, 5, 6, R},     {128, 4, 7, R},
    {256, 3, 8, R},   {512, 3, 9, R},  {1024, 3, 10, R}, {-1025, 5, 32, L}, {2048, 5, 32, U}};
// 8 to 10: S differences within a strip, with OOB ending the strip.
const HuffmanLine kTable8[] = {{-15, 8, 3, R}, {-7, 9, 1, R},   {-5, 8, 1, R},   {-3, 9, 0, R},
                               {-2, 7, 0, R},  {-1, 4, 0, R},   {0, 2, 1, R},    {2, 5, 0, R},
                               {3, 6, 0, R},   {4, 3, 4, R},    {20, 6, 1, R},   {22, 4, 4, R},
                               {38, 4, 5, R},  {70, 5, 6, R},   {134, 5, 7, R},  {262, 6, 7, R},
                               {390, 7, 8, R}, {646, 6, 10, R}, {-16, 9, 32, L}, {1670, 9, 32, U},
                               {0, 2, 0, O}};
const HuffmanLine kTable9[] = {{-31, 8, 4, R},   {-15, 9, 2, R}, {-11, 8, 2, R},   {-7, 9, 1, R},
                               {-5, 7, 1, R},    {-3, 4, 1, R},  {-1, 3, 1, R},    {1, 3, 1, R},
                               {3, 5, 1, R},     {5, 6, 1, R},   {7, 3, 5, R},     {39, 6, 2, R},
                               {43, 4, 5, R},    {75, 4, 6, R},  {139, 5, 7, R},   {267, 5, 8, R},
                               {523, 6, 8, R},   {779, 7, 9, R}, {1291, 6, 11, R}, {-32, 9, 32, L},
                               {3339, 9, 32, U}, {0, 2, 0, O}};
const HuffmanLine kTable10[] = {
    {-21, 7, 4, R}, {-5, 8, 0, R},    {-4, 7, 0, R},    {-3, 5, 0, R},   {-2, 2, 2, R},
    {2, 5, 0, R},   {3, 6, 0, R},     {4, 7, 0, R},     {5, 8, 0, R},    {6, 2, 6, R},
    {70, 5, 5, R},  {102, 6, 5, R},   {134, 6, 6, R},   {198, 6, 7, R},  {326, 6, 8, R},
    {582, 6, 9, R}, {1094, 6, 10, R}, {2118, 7, 11, R}, {-22, 8, 32, L}, {4166, 8, 32, U},
    {0, 2, 0, O}};
// 11 to 13: T offsets and counts from 1.
const HuffmanLine kTable11[] = {{1, 1, 0, R},   {2, 2, 1, R},  {4, 4, 0, R},  {5, 4, 1, R},
                                {7, 5, 1, R},   {9, 5, 2, R},  {13, 6, 2, R}, {17, 7, 2, R},
                                {21, 7, 3, R},  {29, 7, 4, R}, {45, 7, 5, R}, {77, 7, 6, R},
                                {141, 7, 32, U}};
const HuffmanLine kTable12[] = {{1, 1, 0, R},  {2, 2, 0, R},  {3, 3, 1, R},  {5, 5, 0, R},
                                {6, 5, 1, R},  {8, 6, 1, R},  {10, 7, 0, R}, {11, 7, 1, R},
                                {13, 7, 2, R}, {17, 7, 3, R}, {25, 7, 4, R}, {41, 8, 5, R},
                                {73, 8, 32, U}};
const HuffmanLine kTable13[] = {{1, 1, 0, R},   {2, 3, 0, R},  {3, 4, 0, R},  {4, 5, 0, R},
                                {5, 4, 1, R},   {7, 3, 3, R},  {15, 6, 1, R}, {17, 6, 2, R},
                                {21, 6, 3, R},  {29, 6, 4, R}, {45, 6, 5, R}, {77, 7, 6, R},
                                {141, 7, 32, U}};
// 14 and 15: refinement size and offset deltas.
const HuffmanLine kTable14[] = {
    {-2, 3, 0, R}, {-1, 3, 0, R}, {0, 1, 0, R}, {1, 3, 0, R}, {2, 3, 0, R}};
const HuffmanLine kTable15[] = {{-24, 7, 4, R}, {-8, 6, 2, R}, {-4, 5, 1, R}, {-2, 4, 0, R},
                                {-1, 3, 0, R},  {0, 1, 0, R},  {1, 3, 0, R},  {2, 4, 0, R},
                                {3, 5, 1, R},   {5, 6, 2, R},  {9, 7, 4, R},  {-25, 7, 32, L},
                                {25, 7, 32, U}};

struct StandardList {
    const HuffmanLine* lines;
    uint32_t count;
};

#define JBG2_TABLE(t)                                                                              \
    { t, sizeof t / sizeof t[0] }
const StandardList kStandard[15] = {
    JBG2_TABLE(kTable1),  JBG2_TABLE(kTable2),  JBG2_TABLE(kTable3),  JBG2_TABLE(kTable4),
    JBG2_TABLE(kTable5),  JBG2_TABLE(kTable6),  JBG2_TABLE(kTable7),  JBG2_TABLE(kTable8),
    JBG2_TABLE(kTable9),  JBG2_TABLE(kTable10), JBG2_TABLE(kTable11), JBG2_TABLE(kTable12),
    JBG2_TABLE(kTable13), JBG2_TABLE(kTable14), JBG2_TABLE(kTable15)};
#undef JBG2_TABLE

// Every standard table has at most kHuffmanInlineLines lines, so building
// one allocates nothing. They are built on first use, once, safely across
// threads, through the C library (a function's static would bind the
// module to the C++ runtime).
HuffmanTable gTables[15];
pthread_once_t gTablesOnce = PTHREAD_ONCE_INIT;

void BuildAll() {
    for (uint32_t i = 0; i < 15; ++i)
        HuffmanTableBuild(&gTables[i], kStandard[i].lines, kStandard[i].count);
}

} // namespace

const HuffmanLine* StandardHuffmanLines(uint32_t number, uint32_t* count) {
    if (number < 1 || number > 15) {
        *count = 0;
        return nullptr;
    }
    *count = kStandard[number - 1].count;
    return kStandard[number - 1].lines;
}

const HuffmanTable* StandardHuffmanTable(uint32_t number) {
    pthread_once(&gTablesOnce, BuildAll);
    if (number < 1 || number > 15) return nullptr;
    return &gTables[number - 1];
}
