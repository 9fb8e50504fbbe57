// SPDX-License-Identifier: MIT
// The window's tests run on Qt's offscreen platform, whatever display the
// machine has, unless QT_QPA_PLATFORM names another; inside the console's
// own application object.
#include <gtest/gtest.h>

#include <cstdio>

#include "ConsoleApplication.h"

namespace {

QtMessageHandler g_standard = nullptr;

// The offscreen platform cannot raise windows; say nothing about it.
void QuietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("does not support raise()"))) return;
    if (g_standard)
        g_standard(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char **argv) {
    // Offscreen unless a platform is named (the X server run sets xcb).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_standard = qInstallMessageHandler(QuietHandler);
    ConsoleApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
