#include "platform/browser/changed_area.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quentava::platform {
namespace {

constexpr int kWidth = 7, kHeight = 5;

// A picture of kWidth x kHeight pixels, rows padded as the toolkit's may be.
struct Picture {
    static constexpr int kStride = kWidth * 4 + 8;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kStride) * kHeight, 0x20);
    void Set(int x, int y, uint8_t value) {
        bytes[size_t(y) * kStride + size_t(x) * 4 + 3] = value;
    }
};

TEST(ChangedArea, BoundsEveryChangedPixelAndNoMore) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        PaintRect expected;
    };
    const Case cases[] = {
        {"one pixel inside", {{3, 2}}, {3, 2, 1, 1}},
        {"the first pixel", {{0, 0}}, {0, 0, 1, 1}},
        {"the last pixel", {{6, 4}}, {6, 4, 1, 1}},
        {"two corners", {{6, 0}, {0, 4}}, {0, 0, 7, 5}},
        // An unchanged row between two changed ones.
        {"a band with a gap", {{2, 1}, {5, 3}}, {2, 1, 4, 3}},
        {"a whole row", {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}, {0, 2, 7, 1}},
    };
    for (const Case& c : cases) {
        Picture before, after;
        for (auto [x, y] : c.changed)
            after.Set(x, y, 0x99);
        // Bytes past the row's end differ and must not count.
        after.bytes[Picture::kStride - 1] = 0x55;
        auto area = ChangedArea(before.bytes.data(), Picture::kStride, after.bytes.data(),
                                Picture::kStride, kWidth, kHeight);
        ASSERT_TRUE(area) << c.name;
        EXPECT_EQ(area->x, c.expected.x) << c.name;
        EXPECT_EQ(area->y, c.expected.y) << c.name;
        EXPECT_EQ(area->width, c.expected.width) << c.name;
        EXPECT_EQ(area->height, c.expected.height) << c.name;
    }
}

TEST(ChangedArea, HistoryHandsOnWhatChangedSinceThePictureBefore) {
    PaintHistory history;
    Picture picture;
    auto first = history.Update(picture.bytes.data(), kWidth, kHeight, Picture::kStride);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width * first->height, kWidth * kHeight);
    EXPECT_FALSE(history.Update(picture.bytes.data(), kWidth, kHeight, Picture::kStride));

    picture.Set(4, 1, 1);
    auto second = history.Update(picture.bytes.data(), kWidth, kHeight, Picture::kStride);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->x, 4);
    EXPECT_EQ(second->y, 1);
    // The change is kept: the same picture again is no change, a change back is one.
    EXPECT_FALSE(history.Update(picture.bytes.data(), kWidth, kHeight, Picture::kStride));
    picture.Set(4, 1, 0x20);
    EXPECT_TRUE(history.Update(picture.bytes.data(), kWidth, kHeight, Picture::kStride));

    // A new size is all new, even where the bytes agree.
    auto resized = history.Update(picture.bytes.data(), kWidth - 1, kHeight, Picture::kStride);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, kWidth - 1);
    EXPECT_EQ(resized->height, kHeight);
}

}  // namespace
}  // namespace quentava::platform
