// SPDX-License-Identifier: MIT
// The header compiles as C (header_c.c) and describes the same record there.
#include <cstddef>

#include "catalogue_support.h"

extern "C" {
// Sizes and offsets worked out by the C compiler are compared with those of the C++ compiler, and
// two C wrappers then send a command and change a setting through the opened emulator.
extern const size_t fp_c_retdata_layout[];
int fp_c_get_status(ResultCallback callback, int32_t flag);
int fp_c_set_decimals(int32_t count);
}

namespace cattest {
namespace {

TEST(HeaderFromC, SameLayoutAsInCxx) {
    // The entries must stand in the same order as in the C array, since they are matched by index
    // alone.
    const size_t cxx[] = {
        sizeof(RetData),
        offsetof(RetData, ItemCount),
        offsetof(RetData, CmdCode),
        offsetof(RetData, UserParam),
        offsetof(RetData, ErrorWord),
        offsetof(RetData, CmdName),
        offsetof(RetData, SentData),
        offsetof(RetData, ReplyText),
        offsetof(RetData, Items),
        offsetof(RetData, Status),
        sizeof(FPMessage),
        offsetof(FPMessage, lParam),
    };
    for (size_t i = 0; i < sizeof cxx / sizeof cxx[0]; ++i) EXPECT_EQ(fp_c_retdata_layout[i], cxx[i]) << i;
}

class HeaderFromCCalls : public PrinterTest {};

TEST_F(HeaderFromCCalls, CommandsWorkThroughTheCPrototypes) {
    EXPECT_EQ(fp_c_set_decimals(2), 0);
    EXPECT_EQ(fp_c_set_decimals(9), -1);
    EXPECT_EQ(fp_c_get_status(recordResult, 1), 0);
    const auto sent = requests();
    // The two fp_c_set_decimals calls write nothing, so the status request is the only frame.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, 74);
    EXPECT_EQ(sent[0].data, "X");
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].cmd, 74);
}

}  // namespace
}  // namespace cattest
