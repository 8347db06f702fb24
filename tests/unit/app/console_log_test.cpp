// The console writers of the programs' own lines: whole lines on standard
// output, the stamped one with the local time in front.
#include <QRegularExpression>
#include <QTextCodec>

#include <gtest/gtest.h>

#include "app/console_log.h"

namespace zelvo {
namespace {

TEST(ConsoleLog, LinesPlainAndStamped) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    testing::internal::CaptureStdout();
    write_stdout_line(QStringLiteral("当前路径/tmp"));
    write_stamped_stdout_line(QStringLiteral("开始"));
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QStringList lines = out.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("当前路径/tmp"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 开始$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QString());
}

}  // namespace
}  // namespace zelvo
