// The Big5 edge: what the window shows of received bytes and what it sends of
// what the user typed.

#include "Big5.h"
#include "TestSupport.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using testing_support::hex;

TEST(WireText, Big5BothWays)
{
    const std::pair<std::string, QString> roundTrips[] = {
        {"", ""},
        {"hi there", "hi there"},
        {big5::kHello, QStringLiteral("你好")},
        {big5::kCannotConnect, QStringLiteral("無法連線到SERVER端")},
        {big5::kHostSpeaker + big5::kSaid, QStringLiteral("[站長]:說: ")},
        {"\xA3\xE1", QStringLiteral("€")},
    };
    for (const auto &[bytes, shown] : roundTrips) {
        EXPECT_EQ(text::fromWire(bytes), shown) << hex(bytes);
        EXPECT_EQ(hex(text::toWire(shown)), hex(bytes)) << shown.toStdString();
    }

    const std::pair<QString, std::string> encoded[] = {
        {QStringLiteral("\U0001F600"), "?"},
        {QStringLiteral("a\rb\x1b"
                        "c"),
         "abc"},
        {QString("a") + QChar(u'\0') + "b", "ab"},
        // Characters the code page writes as a lone byte that no reader decodes.
        {QString("a") + QChar(0x80) + "b", "a?b"},
        {QString(QChar(0xF8F8)), "?"},
    };
    for (const auto &[typed, bytes] : encoded)
        EXPECT_EQ(hex(text::toWire(typed)), hex(bytes)) << typed.toStdString();

    const std::pair<std::string, QString> decoded[] = {
        {"\x80", QStringLiteral("\uFFFD")},
        {"\xA7", QStringLiteral("\uFFFD")},
        {"\xA7\x41\xA7", QStringLiteral("你\uFFFD")},
        {"a\xFF"
         "b",
         QStringLiteral("a\uFFFDb")},
    };
    for (const auto &[bytes, shown] : decoded)
        EXPECT_EQ(text::fromWire(bytes), shown) << hex(bytes);
}

} // namespace
