/*
 * Pins two RetData offsets, so a layout change fails here.
 */
#include <gtest/gtest.h>

#include "fpdriver.h"

TEST(Header, RecordLayoutIsNatural) {
    EXPECT_EQ(offsetof(RetData, ErrorWord), 12u);
    EXPECT_EQ(offsetof(RetData, CmdName), 16u);
}
