// The Big5 edge: what the window shows of received bytes and what it sends of
// what the user typed, checked case by case and against the system's own
// converter for code page 950 (CodePageReference.h) for every character.

#include "Big5.h"
#include "CodePageReference.h"
#include "TestSupport.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::hex;
namespace reference = code_page_reference;

// The decoder the edge had before it used a converter directly: the code
// page's decoder on each run of whole characters, U+FFFD for a byte that
// starts none.
QString decodedAsBefore(const std::string &bytes)
{
    const auto isLead = [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; };
    const auto isTrail = [](unsigned char byte) {
        return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
    };
    QString text;
    std::size_t runStart = 0;
    const auto flushRun = [&](std::size_t end) {
        if (end > runStart)
            text += reference::decodeRun(std::string_view(bytes).substr(runStart, end - runStart));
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

// What the edge made of every character, against the reference.
struct Survey {
    Differences differences;
    // How many characters of the BMP go both ways, as a look-alike, are left
    // out, are refused.
    int bothWays = 0, bestFit = 0, leftOut = 0, refused = 0;
};

// Every character of the BMP, and a sample above it: what the edge sends is
// what the system's converter with best fits sends, byte for byte, except
// where the framing or a reader needs otherwise (CR, ESC and NUL are left out;
// the lone bytes 0x80 and 0xFF, which no reader decodes, go as "?", and so
// does each character above the BMP, once). And each
// character is named where its fate says: refused ones by unsendable(), best
// fits with what they became by bestFits(), none of the others.
Survey surveyEveryCharacter()
{
    std::vector<char32_t> codes;
    for (char32_t code = 0; code <= 0xFFFF; ++code)
        codes.push_back(code);
    for (char32_t code = 0x10000; code <= 0x10FFFF; code += 0x101)
        codes.push_back(code);
    for (const char32_t code : {0x1F600, 0x20000, 0x2A6D6, 0xE0001, 0xE0100, 0x10FFFF})
        codes.push_back(code);

    Survey survey;
    Differences &differences = survey.differences;
    for (const char32_t code : codes) {
        // A lone surrogate is a string a paste can hold too.
        const QString typed =
            code <= 0xFFFF ? QString(QChar(static_cast<char16_t>(code))) : character(code);
        const std::string system = reference::bytes(typed);
        std::string expected = system;
        if (code == '\r' || code == 0x1B || code == 0)
            expected.clear();
        else if (system == "\x80" || system == "\xFF")
            expected = "?";
        // No character above the BMP is in the code page: one "?" for it,
        // where Wine's converter writes one for each half of the pair.
        else if (code > 0xFFFF && system == "??")
            expected = "?";
        const std::string sent = text::toWire(typed);
        if (sent != expected)
            differences.add(codeOf(typed) + ": sent " + hex(sent) + ", Windows " + hex(expected));

        QStringList unsendable, bestFits;
        const QString back = decodedAsBefore(system);
        const bool inBmp = code <= 0xFFFF;
        if (!reference::maps(typed) || system == "\x80" || system == "\xFF") {
            survey.refused += inBmp;
            unsendable = {typed};
        } else if (system.empty()) {
            survey.leftOut += inBmp;
        } else if (back == typed) {
            survey.bothWays += inBmp;
        } else {
            survey.bestFit += inBmp;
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
    return survey;
}

TEST(WireText, EncodesEveryCharacterAsTheWindowsCodePage)
{
    const Survey survey = surveyEveryCharacter();
    EXPECT_TRUE(survey.differences.found.empty())
        << survey.differences.found.size() << " differences, first:\n"
        << survey.differences.firstFew();
}

TEST(WireText, CountsOfTheCodePageTable)
{
    if (!reference::kIcuTable)
        GTEST_SKIP() << "the figures are those of ICU's windows-950-2000 table; the system's own "
                        "table (Windows', or Wine's) has figures of its own";
    const Survey survey = surveyEveryCharacter();
    // Windows' table in the BMP: 19,840 characters both ways (U+0080 and
    // U+F8F8 among them, which the edge refuses), 480 best fits, 65 invisible
    // characters left out; the rest, surrogates included, refused.
    EXPECT_EQ(survey.bothWays + 2, 19840);
    EXPECT_EQ(survey.bestFit, 480);
    EXPECT_EQ(survey.leftOut, 65);
    EXPECT_EQ(survey.refused - 2, 0x10000 - 19840 - 480 - 65);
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
    EXPECT_GT(defined, 0);
}

TEST(WireText, DefinedPairsOfTheCodePageTable)
{
    if (!reference::kIcuTable)
        GTEST_SKIP() << "the figure is that of ICU's windows-950-2000 table; the system's own "
                        "table (Windows', or Wine's) maps its user-defined area too";
    int defined = 0;
    for (int first = 0x81; first <= 0xFE; ++first)
        for (int second = 0x40; second <= 0xFE; ++second)
            if ((second <= 0x7E || second >= 0xA1) &&
                text::fromWire({static_cast<char>(first), static_cast<char>(second)}) !=
                    QString(QChar::ReplacementCharacter))
                ++defined;
    EXPECT_EQ(defined, 19720);
}

// A text typed, what goes out for it and what the user is told of it.
struct Case {
    QString typed;
    std::string sentHex;
    QStringList unsendable;
    QStringList bestFits;
};

void expectCarried(const Case &c)
{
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

// A few cases to check by eye.
TEST(WireText, SendsWhatWindowsSends)
{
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
        // Refused.
        {QStringLiteral("😀"), "3F", {QStringLiteral("😀")}, {}},
        {QStringLiteral("é😀简"),
         "65 3F 3F",
         {QStringLiteral("😀"), QStringLiteral("简")},
         {QStringLiteral("é→e")}},
        {QString(QChar(0xD800)), "3F", {QString(QChar(0xD800))}, {}},
    };
    for (const Case &c : cases)
        expectCarried(c);
    // Two codes, one character.
    EXPECT_EQ(text::fromWire("\xA2\xCC"), QStringLiteral("十"));
    EXPECT_EQ(text::fromWire("\xA4\x51"), QStringLiteral("十"));
    EXPECT_EQ(text::fromWire("\xA2\xA4"), QStringLiteral("═"));
}

// Invisible characters the code page lacks: ICU leaves them out without a
// word, where Windows' own converter writes "?" for them as for any character
// it lacks, and so the edge refuses them there. Either way what the user is
// told matches what goes out.
TEST(WireText, InvisibleCharactersTheCodePageLacks)
{
    const QString typed = QStringLiteral("a\u200Bb\uFE0F");
    if (reference::kIcuTable)
        expectCarried({typed, "61 62", {}, {}});
    else
        expectCarried({typed,
                       "61 3F 62 3F",
                       {QString(QChar(0x200B)), QString(QChar(0xFE0F))},
                       {}});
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
