// test_tone_tables.cpp: the correction table's limits, order of steps and rounding.
#include <cmath>

#include "test_util.h"

TEST(CorrectionTable, IdentityGammaContrastBrightness) {
    uint8_t t[256];
    ASSERT_EQ(IMG_BuildCorrectionTable(0, 1, 1, t), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    // Gamma 2 brightens the middle: 255 * (128/255)^(1/2) = 180.6 -> 181.
    ASSERT_EQ(IMG_BuildCorrectionTable(0, 1, 2, t), 0);
    EXPECT_EQ(t[128], 181);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    // Gamma beyond 8 acts as 8.
    uint8_t limited[256];
    IMG_BuildCorrectionTable(0, 1, 50, t);
    IMG_BuildCorrectionTable(0, 1, 8, limited);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], limited[i]);
    // Contrast 2 around 127.5, then brightness, clamped at both ends.
    ASSERT_EQ(IMG_BuildCorrectionTable(10, 2, 1, t), 0);
    EXPECT_EQ(t[100], 83);   // (100 - 127.5) * 2 + 127.5 + 10 = 82.5, rounded half up
    EXPECT_EQ(t[0], 0);      // -117.5 -> 0
    EXPECT_EQ(t[255], 255);  // 392.5 -> 255
    ASSERT_EQ(IMG_BuildCorrectionTable(-300, 1, 1, t), 0);
    EXPECT_EQ(t[255], 0);  // brightness limited to -255
    EXPECT_EQ(IMG_BuildCorrectionTable(0, 1, 1, nullptr), IMG_E_INVALID_ARG);
}
