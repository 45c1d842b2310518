// Working images drawn from text, for the tests of tracing and
// preprocessing: '#' 0 (black), '*' 128, '+' 64, anything else 255.
#ifndef JBG2_TEST_PICTURE_H
#define JBG2_TEST_PICTURE_H

#include "base/ByteImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

struct Picture {
    ByteImage image{};
    explicit Picture(std::initializer_list<const char*> rows) {
        uint32_t height = (uint32_t)rows.size(), width = (uint32_t)strlen(*rows.begin());
        EXPECT_EQ(ByteImageAllocate(&image, width, height, 255), FR_SUCCESS);
        uint32_t y = 0;
        for (const char* row : rows) {
            for (uint32_t x = 0; x < width; ++x) {
                char c = row[x];
                image.rows[y][x] = c == '#' ? 0 : c == '*' ? 128 : c == '+' ? 64 : 255;
            }
            ++y;
        }
    }
    Picture(uint32_t width, uint32_t height, uint8_t fill) {
        EXPECT_EQ(ByteImageAllocate(&image, width, height, fill), FR_SUCCESS);
    }
    ~Picture() { ByteImageRelease(&image); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // The image as text: '#' 0, '*' 128 (traced), '.' 255, '?' anything else.
    std::string Text() const {
        std::string text;
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                uint8_t v = image.rows[y][x];
                text += v == 0 ? '#' : v == 128 ? '*' : v == 255 ? '.' : '?';
            }
            text += '\n';
        }
        return text;
    }
    PixelRect All() const { return PixelRect{0, 0, (int32_t)image.width, (int32_t)image.height}; }
};

#endif
