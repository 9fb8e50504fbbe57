// SPDX-License-Identifier: MIT
// The three readers of a COM name side by side: the driver's (port names it
// opens), a typed option's (fprun --port), and a listed port's (the system's
// list of serial ports on Windows). Where a row's numbers differ, the readers
// differ on purpose.
#include <gtest/gtest.h>

#include <string>

#include "ports/com_name.h"

namespace fptest {
namespace {

using namespace fp::ports;

TEST(ComNames, EachReaderKeepsItsForms) {
    struct Case {
        std::string name;
        int driver, option, listed;
    };
    const Case cases[] = {
        {"COM1", 1, 1, 1},
        {"COM255", 255, 255, 255},
        {"COM256", 0, 0, 0},
        {"COM0", 0, 0, 0},
        {"com7", 7, 7, 0},          // capitals only in the system's list
        {"cOm12", 12, 12, 0},
        {"COM01", 0, 1, 1},         // a leading zero: typed or listed only
        {"COM007", 0, 7, 7},
        {"COM0007", 0, 0, 0},       // longer than COM and three digits
        {"\\\\.\\COM20", 20, 0, 0}, // the device namespace: the driver only
        {"\\\\.\\com3", 3, 0, 0},
        {"COM3x", 0, 0, 3},         // the list is read as atoi reads it
        {"COM 5", 0, 0, 5},
        {"COM+5", 0, 0, 5},
        {"COM-1", 0, 0, 0},
        {"COM", 0, 0, 0},
        {"CO", 0, 0, 0},
        {"LPT1", 0, 0, 0},
        {"/dev/ttyS0", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(comPortNumber(std::string_view(c.name)), c.driver) << c.name;
        EXPECT_EQ(comOptionNumber(c.name), c.option) << c.name;
        EXPECT_EQ(comListedNumber(c.name), c.listed) << c.name;
    }
}

TEST(ComNames, VariableForEveryNameInitFPportForms) {
    char var[32];
    const std::pair<const char *, const char *> named[] = {
        {"COM3", "FPDRIVER_COM3"}, {"com3", "FPDRIVER_COM3"},     {"\\\\.\\COM12", "FPDRIVER_COM12"},
        {"COM0", "FPDRIVER_COM0"}, {"COM-1", "FPDRIVER_COM-1"},   {"COM300", "FPDRIVER_COM300"},
        {"COM03", "FPDRIVER_COM03"},
    };
    for (const auto &[name, expected] : named) {
        ASSERT_TRUE(comVariable(name, var, sizeof var)) << name;
        EXPECT_STREQ(var, expected) << name;
    }
    for (const char *name : {"/dev/ttyS0", "com0", "socket://host:1", "", static_cast<const char *>(nullptr)})
        EXPECT_FALSE(comVariable(name, var, sizeof var)) << (name ? name : "null");
    EXPECT_FALSE(comVariable("COM12", var, 13));  // no room for the terminator
}

}  // namespace
}  // namespace fptest
