// The Big5 edge: what the window shows of received bytes and what it sends of
// what the user typed, checked case by case and against ICU's own converter
// for every character.

#include "Big5.h"
#include "TestSupport.h"
#include "WireText.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::hex;

// ICU's converter for Windows' code page 950 with fallbacks on, opened here on
// its own: what a Windows peer sends for a character.
class WindowsCodePage {
public:
    WindowsCodePage()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_converter = ucnv_open("windows-950-2000", &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        ucnv_setFallback(m_converter, true);
    }
    ~WindowsCodePage() { ucnv_close(m_converter); }
    WindowsCodePage(const WindowsCodePage &) = delete;
    WindowsCodePage &operator=(const WindowsCodePage &) = delete;

    // The bytes, with "?" for a character that has no mapping.
    std::string bytes(const QString &text)
    {
        return *convert(text, UCNV_FROM_U_CALLBACK_SUBSTITUTE);
    }
    // Whether every character of `text` has a mapping, exact or best fit.
    bool maps(const QString &text) { return convert(text, UCNV_FROM_U_CALLBACK_STOP).has_value(); }

private:
    std::optional<std::string> convert(const QString &text, UConverterFromUCallback action)
    {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(m_converter);
        ucnv_setFromUCallBack(m_converter, action, nullptr, nullptr, nullptr, &status);
        char out[64];
        const int32_t length =
            ucnv_fromUChars(m_converter, out, sizeof out, QStringView(text).utf16(),
                            static_cast<int32_t>(text.size()), &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return std::string(out, static_cast<std::size_t>(length));
    }

    UConverter *m_converter = nullptr;
};

// The decoder the edge had before it used ICU directly: Qt's windows-950
// decoder on each run of whole characters, U+FFFD for a byte that starts none.
QString decodedAsBefore(const std::string &bytes)
{
    const auto isLead = [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; };
    const auto isTrail = [](unsigned char byte) {
        return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
    };
    QStringDecoder decoder("windows-950", QStringDecoder::Flag::Stateless);
    QString text;
    std::size_t runStart = 0;
    const auto flushRun = [&](std::size_t end) {
        if (end > runStart)
            text += decoder.decode(
                QByteArrayView(bytes.data() + runStart, static_cast<qsizetype>(end - runStart)));
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            ++i;
        } else if (isLead(byte) && i + 1 < bytes.size() &&
                   isTrail(static_cast<unsigned char>(bytes[i + 1]))) {
            i += 2;
        } else {
            flushRun(i);
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            runStart = i;
        }
    }
    flushRun(bytes.size());
    return text;
}

QString character(char32_t code) { return QString::fromUcs4(&code, 1); }

std::string codeOf(const QString &text)
{
    std::string out;
    for (const char32_t code : text.toUcs4())
        out += (out.empty() ? "U+" : " U+") + QString::number(code, 16).toUpper().toStdString();
    return out;
}

// Characters as a notice names them: by code when blank or invisible.
QString named(const QString &characters)
{
    QString shown;
    for (const char32_t code : characters.toUcs4()) {
        if (QChar::isPrint(code) && !QChar::isSpace(code))
            shown += character(code);
        else
            shown += QStringLiteral("U+%1")
                         .arg(static_cast<unsigned>(code), 4, 16, QChar(u'0'))
                         .toUpper();
    }
    return shown;
}

// Collects what differs and shows the first few, rather than thousands of
// failures.
struct Differences {
    std::vector<std::string> found;
    void add(const std::string &what) { found.push_back(what); }
    std::string firstFew() const
    {
        std::string out;
        for (std::size_t i = 0; i < found.size() && i < 20; ++i)
            out += found[i] + "\n";
        return out;
    }
};

// Every character of the BMP, and a sample above it: what the edge sends is
// what ICU's converter with fallbacks on sends, byte for byte, except where
// the framing or a reader needs otherwise (CR, ESC and NUL are left out; the
// lone bytes 0x80 and 0xFF, which no reader decodes, go as "?"). And each
// character is named where its fate says: refused ones by unsendable(), best
// fits with what they became by bestFits(), none of the others.
TEST(WireText, EncodesEveryCharacterAsTheWindowsCodePage)
{
    WindowsCodePage windows;
    std::vector<char32_t> codes;
    for (char32_t code = 0; code <= 0xFFFF; ++code)
        codes.push_back(code);
    for (char32_t code = 0x10000; code <= 0x10FFFF; code += 0x101)
        codes.push_back(code);
    for (const char32_t code : {0x1F600, 0x20000, 0x2A6D6, 0xE0001, 0xE0100, 0x10FFFF})
        codes.push_back(code);

    Differences differences;
    int bothWays = 0, bestFit = 0, leftOut = 0, refused = 0;
    for (const char32_t code : codes) {
        // A lone surrogate is a string a paste can hold too.
        const QString typed =
            code <= 0xFFFF ? QString(QChar(static_cast<char16_t>(code))) : character(code);
        const std::string icu = windows.bytes(typed);
        std::string expected = icu;
        if (code == '\r' || code == 0x1B || code == 0)
            expected.clear();
        else if (icu == "\x80" || icu == "\xFF")
            expected = "?";
        const std::string sent = text::toWire(typed);
        if (sent != expected)
            differences.add(codeOf(typed) + ": sent " + hex(sent) + ", Windows " + hex(expected));

        QStringList unsendable, bestFits;
        const QString back = decodedAsBefore(icu);
        const bool inBmp = code <= 0xFFFF;
        if (!windows.maps(typed) || icu == "\x80" || icu == "\xFF") {
            refused += inBmp;
            unsendable = {typed};
        } else if (icu.empty()) {
            leftOut += inBmp;
        } else if (back == typed) {
            bothWays += inBmp;
        } else {
            bestFit += inBmp;
            bestFits = {named(typed) + u'→' + named(back)};
        }
        if (text::unsendable(typed) != unsendable)
            differences.add(codeOf(typed) + ": unsendable() says " +
                            text::unsendable(typed).join(u' ').toStdString());
        if (text::bestFits(typed) != bestFits)
            differences.add(codeOf(typed) + ": bestFits() says " +
                            text::bestFits(typed).join(u' ').toStdString() + " for " +
                            bestFits.join(u' ').toStdString());
        // The bytes a send takes from carriage() are the ones toWire() sends.
        const std::optional<std::string> wire = text::carriage(typed).wire;
        if (unsendable.isEmpty() ? wire != sent : wire.has_value())
            differences.add(codeOf(typed) + ": carriage() sends " +
                            (wire ? hex(*wire) : std::string("nothing")));
    }
    EXPECT_TRUE(differences.found.empty()) << differences.found.size() << " differences, first:\n"
                                           << differences.firstFew();
    // Windows' table in the BMP: 19,840 characters both ways (U+0080 and
    // U+F8F8 among them, which the edge refuses), 480 best fits, 65 invisible
    // characters left out; the rest, surrogates included, refused.
    EXPECT_EQ(bothWays + 2, 19840);
    EXPECT_EQ(bestFit, 480);
    EXPECT_EQ(leftOut, 65);
    EXPECT_EQ(refused - 2, 0x10000 - 19840 - 480 - 65);
}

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

// Every lone byte, every pair of bytes and every pair followed by a lone lead
// byte decodes as it did with Qt's decoder; and the code page defines 19,720
// of the double-byte codes.
TEST(WireText, DecodesEveryByteAndPairAsBefore)
{
    Differences differences;
    const auto check = [&](const std::string &bytes) {
        const QString shown = text::fromWire(bytes);
        const QString before = decodedAsBefore(bytes);
        if (shown != before)
            differences.add(hex(bytes) + ": " + codeOf(shown) + ", before " + codeOf(before));
    };
    int defined = 0;
    std::string allDefined;
    for (int first = 0; first <= 0xFF; ++first) {
        check(std::string(1, static_cast<char>(first)));
        for (int second = 0; second <= 0xFF; ++second) {
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            check(pair);
            check(pair + "\xA4");
            const bool doubleByte =
                first >= 0x81 && first <= 0xFE &&
                ((second >= 0x40 && second <= 0x7E) || (second >= 0xA1 && second <= 0xFE));
            if (doubleByte && text::fromWire(pair) != QString(QChar::ReplacementCharacter)) {
                ++defined;
                allDefined += pair;
                allDefined += static_cast<char>('a' + second % 26);
            }
        }
    }
    // All of them in one text, between ASCII letters.
    check(allDefined);
    EXPECT_TRUE(differences.found.empty()) << differences.found.size() << " differences, first:\n"
                                           << differences.firstFew();
    EXPECT_EQ(defined, 19720);
}

// A few cases to check by eye.
TEST(WireText, SendsWhatWindowsSends)
{
    struct Case {
        QString typed;
        std::string sentHex;
        QStringList unsendable;
        QStringList bestFits;
    };
    const Case cases[] = {
        // Best fits.
        {QStringLiteral("¢"), "A2 46", {}, {QStringLiteral("¢→￠")}},
        {QStringLiteral("é"), "65", {}, {QStringLiteral("é→e")}},
        {QStringLiteral("café²"),
         "63 61 66 65 32",
         {},
         {QStringLiteral("é→e"), QStringLiteral("²→2")}},
        // Each change named once, in the order of first appearance.
        {QStringLiteral("ééÀé"), "65 65 41 65", {}, {QStringLiteral("é→e"), QStringLiteral("À→A")}},
        // Blank or invisible, by code.
        {QStringLiteral("a\u00ADb"), "61 2D 62", {}, {QStringLiteral("U+00AD→-")}},
        // As it is: ═ and 十 have two codes each, and this is the one sent.
        {QStringLiteral("═"), "F9 F9", {}, {}},
        {QStringLiteral("十"), "A4 51", {}, {}},
        {QStringLiteral("你好?€"), "A7 41 A6 6E 3F A3 E1", {}, {}},
        // Invisible and not in the code page: left out without a word.
        {QStringLiteral("a\u200Bb\uFE0F"), "61 62", {}, {}},
        // Refused.
        {QStringLiteral("😀"), "3F", {QStringLiteral("😀")}, {}},
        {QStringLiteral("é😀简"),
         "65 3F 3F",
         {QStringLiteral("😀"), QStringLiteral("简")},
         {QStringLiteral("é→e")}},
        {QString(QChar(0xD800)), "3F", {QString(QChar(0xD800))}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(codeOf(c.typed));
        EXPECT_EQ(hex(text::toWire(c.typed)), c.sentHex);
        EXPECT_EQ(text::unsendable(c.typed), c.unsendable);
        EXPECT_EQ(text::bestFits(c.typed), c.bestFits);
        const std::optional<std::string> wire = text::carriage(c.typed).wire;
        if (c.unsendable.isEmpty()) {
            ASSERT_TRUE(wire.has_value());
            EXPECT_EQ(hex(*wire), c.sentHex);
        } else {
            EXPECT_FALSE(wire.has_value());
        }
    }
    // Two codes, one character.
    EXPECT_EQ(text::fromWire("\xA2\xCC"), QStringLiteral("十"));
    EXPECT_EQ(text::fromWire("\xA4\x51"), QStringLiteral("十"));
    EXPECT_EQ(text::fromWire("\xA2\xA4"), QStringLiteral("═"));
}

// What the program reads itself (a port, an address) takes no look-alikes: a
// "²" does not become a digit.
TEST(WireText, ExactEncodingTakesNoLookAlikes)
{
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("80²"), "80?"},
        {QStringLiteral("192.168.0.¹"), "192.168.0.?"},
        {QStringLiteral("７８７８"), "\xA2\xB6\xA2\xB7\xA2\xB6\xA2\xB7"},
        {QStringLiteral("a\rb"), "ab"},
        {QStringLiteral("😀"), "?"},
    };
    for (const auto &[typed, bytes] : cases)
        EXPECT_EQ(hex(text::toWireExact(typed)), hex(bytes)) << typed.toStdString();
}

} // namespace
