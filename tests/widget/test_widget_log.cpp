#include "support/HLog.h"
#include "widget/CPUTabWidget.h"

#include <gtest/gtest.h>

// A host of the widget that chooses nothing keeps the classic log: the
// console and "logs/cpu.log.txt" in its working folder.
TEST(WidgetLog, WidgetHostsKeepTheClassicLog)
{
    CPUTabWidget widget; // the widget library is loaded and used
    ASSERT_NE(gLog, nullptr);
    EXPECT_EQ(gLog->filePath(), QStringLiteral("logs/cpu.log.txt"));
}
