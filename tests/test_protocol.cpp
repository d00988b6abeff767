// The protocol layer: field-0 conversion, field access, the fixed Big5 texts, the
// message builders, splitting received runs, and the online-list text.

#include "Big5.h"
#include "CodecTestSupport.h"
#include "ErrorReport.h"
#include "OnlineList.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using protocol::Fields;
using testing_support::hex;
using testing_support::hexItems;
using testing_support::hexMessages;

// The text of the ChatError that `call` throws, or a marker when it throws
// nothing (or something else).
template <typename Call>
std::string chatErrorOf(Call &&call)
{
    try {
        call();
    } catch (const protocol::ChatError &error) {
        // The message is copied into the returned string here, while the exception object that
        // owns the characters still exists.
        return error.what();
    } catch (...) {
        // A different exception type produces this marker instead of ending the test, so the
        // comparison in the caller fails and prints what it got.
        return "<other exception>";
    }
    return "<no exception>";
}

// Runs the conversion for its error only; a successful conversion yields the "<no exception>"
// marker, which no expected text equals. Capturing the view by reference is sound because the
// lambda is finished before this function returns.
std::string refusalOf(std::string_view text)
{
    return chatErrorOf([&] { protocol::toInteger(text); });
}

// Builds the expected refusal from the view's full length, so control bytes and Big5 bytes stay in
// the quotation unchanged. A NUL would be kept as well, which is why the NUL test passes in the
// already spaced text rather than the raw input.
std::string notAnInteger(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid integer value";
}

// ---------------------------------------------------------------- toInteger

TEST(ToInteger, AcceptsSignedDecimalAndPrefixedHex)
{
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // Decimal must fit the signed 32-bit range, while hex covers all 32 bits and is read as two's
    // complement: $80000000 gives INT32_MIN and $FFFFFFFF gives -1. Leading zeros do not count
    // towards a length limit, so the sixteen digits of 0x00000000FFFFFFFF are accepted.
    const Case cases[] = {
        {"0", 0},
        {"1001", 1001},
        {"6002", 6002},
        {"0001001", 1001},
        {"-0", 0},
        {"+0", 0},
        {"-17", -17},
        {"+2147483647", 2147483647},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-00000000002147483648", INT32_MIN},
        {"$FF", 255},
        {"$ff", 255},
        {"$3E9", 1001},
        {"x1F", 31},
        {"X1f", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"$AbCdEf", 0xABCDEF},
        {"0x7fffffff", 2147483647},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$0", 0},
        {"$000000001", 1},
        {"0x00000000FFFFFFFF", -1},
    };
    for (const Case &c : cases) {
        // Starts at 0 again for each case, so a throw leaves 0 behind and not the previous result.
        // For the cases that expect 0, only the no-throw check can then reveal the failure.
        std::int32_t value = 0;
        EXPECT_NO_THROW(value = protocol::toInteger(c.text)) << hex(c.text);
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
}

TEST(ToInteger, RefusesEverythingElseQuotingTheTextByteForByte)
{
    // Nothing is trimmed, so a blank on either side is refused, and a sign may stand before
    // decimal digits only. The limits are tight: 2147483648 is one too many in decimal although
    // the same bit pattern passes as $80000000, and $123456789 has nine significant hex digits
    // where eight fit.
    const std::string cases[] = {
        "",
        " 1001",
        "1001 ",
        "\t1001",
        "1001\r",
        "1001x",
        "10O1",
        "12 34",
        "1e3",
        "1.0",
        "2147483648",
        "-2147483649",
        "99999999999999999999999",
        "+",
        "-",
        "+-1",
        "--1",
        "$",
        "x",
        "X",
        "0x",
        "0X",
        "$123456789",
        "0x100000000",
        "-$10",
        "+$10",
        "-0x10",
        "$-1",
        "$ 1",
        "$G",
        "0xG",
        "$FF ",
        "\xA4\xA4\xA4\xE5",
    };
    for (const std::string &text : cases)
        EXPECT_EQ(refusalOf(text), notAnInteger(text)) << hex(text);
}

// The error text is read as a C string on its way to the box: a NUL must not cut
// it short.
TEST(ToInteger, QuotesANulAsASpaceSoTheErrorTextStaysWhole)
{
    // The explicit lengths are needed because a string built from a bare pointer stops at the
    // first NUL. The literal for 10, NUL, 01 is written in two pieces because an octal escape
    // takes up to three digits: joined, the NUL and the 01 would become the single byte 1.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(1, '\0'), " "},
        {std::string("10\0"
                     "01",
                     5),
         "10 01"},
        {std::string("\0\0x", 3), "  x"},
    };
    for (const auto &[text, quoted] : cases)
        EXPECT_EQ(refusalOf(text), notAnInteger(quoted)) << hex(text);
}

// ------------------------------------------------------------ field, code

TEST(Field, ReturnsThePresentFieldsAndNamesTheMissingIndex)
{
    const Fields fields{"1002", "Bob"};
    EXPECT_EQ(protocol::field(fields, 0), "1002");
    EXPECT_EQ(protocol::field(fields, 1), "Bob");

    struct Missing {
        Fields fields;
        int index;
        const char *error;
    };
    // Index 2 on two fields is the first one past the end, and index 0 already fails on an empty
    // list. The negative and the far index show that the message repeats the requested index as
    // given, not the size of the list.
    const Missing cases[] = {
        {fields, 2, "List index out of bounds (2)"},
        {fields, -1, "List index out of bounds (-1)"},
        {{}, 0, "List index out of bounds (0)"},
        {{"1002", "Bob"}, 1000, "List index out of bounds (1000)"},
    };
    for (const Missing &c : cases)
        EXPECT_EQ(chatErrorOf([&] { protocol::field(c.fields, c.index); }), c.error)
            << hexItems(c.fields) << " index " << c.index;
}

TEST(MessageCode, ConvertsFieldZeroAndPassesItsErrorsOn)
{
    EXPECT_EQ(protocol::messageCode({"1001", "Ann"}), protocol::kJoin);
    EXPECT_EQ(protocol::messageCode({"6002"}), protocol::kChatLine);
    // Field zero goes through the same conversion as toInteger, so hex spellings count as codes: 3
    // * 256 + 14 * 16 + 9 = 1001.
    EXPECT_EQ(protocol::messageCode({"$3E9"}), 1001);
    // A list without fields fails at the field access, before any conversion. A list whose field
    // zero is empty gets past that access and fails in the conversion, hence the different error
    // text in the next check.
    EXPECT_EQ(chatErrorOf([] { protocol::messageCode({}); }), "List index out of bounds (0)");
    EXPECT_EQ(chatErrorOf([] { protocol::messageCode({"", "x"}); }), notAnInteger(""));
    EXPECT_EQ(chatErrorOf([] { protocol::messageCode({"10O1", "Ann"}); }), notAnInteger("10O1"));
}

// ------------------------------------------------------- texts and builders

TEST(FixedTexts, AreTheBig5Bytes)
{
    // These bytes are spelled out independently of the big5 constants, so a mistake shared by the
    // program's texts and the test's texts would still show up here.
    EXPECT_EQ(hex(protocol::kHostSpeaker), "5B AF B8 AA F8 5D 3A");
    EXPECT_EQ(hex(protocol::kSaid), "BB A1 3A 20");
    EXPECT_EQ(hex(protocol::kFrom), "20 20 A8 D3 A6 DB 3A");
}

TEST(FixedTexts, EveryTextMatchesItsSpellingInTheTests)
{
    // The table below holds string views, which own nothing. The built strings therefore need
    // names that live until the end of the test; temporaries written straight into the table would
    // be gone before the loop reads them.
    const std::string entered = protocol::enteredNotice(big5::kMing);
    const std::string left = protocol::leftNotice(big5::kMing);
    const std::string mingEntered = big5::kMing + big5::kEntered;
    const std::string mingLeft = big5::kMing + big5::kLeft;
    const std::pair<std::string_view, std::string_view> texts[] = {
        {protocol::kHostSpeaker, big5::kHostSpeaker},
        {protocol::kHostMarker, big5::kHostMarker},
        {protocol::kSaid, big5::kSaid},
        {protocol::kFrom, big5::kFrom},
        {protocol::kCannotConnect, big5::kCannotConnect},
        {protocol::kConnectionLost, big5::kConnectionLost},
        {protocol::kNotSent, big5::kNotSent},
        {protocol::kUnsendable, big5::kUnsendable},
        {protocol::kSentAsBestFit, big5::kSentAsBestFit},
        {entered, mingEntered},
        {left, mingLeft},
        {protocol::kNicknameEmpty, big5::kNicknameEmpty},
        {protocol::kNicknameReserved, big5::kNicknameReserved},
        {protocol::kNicknameUnsendable, big5::kNicknameUnsendable},
        {protocol::kNicknameBestFit, big5::kNicknameBestFit},
    };
    // Comparing hex dumps keeps a mismatch readable whatever encoding the terminal uses for the
    // Big5 bytes.
    for (const auto &[program, test] : texts)
        EXPECT_EQ(hex(program), hex(test));
}

TEST(Builders, FrameEachMessageByteExactly)
{
    struct Case {
        const char *name;
        std::string built;
        std::string expectedHex;
    };
    // In a framed message each field, the code included, is followed by CR (0D), and ESC (1B)
    // closes the message. An empty last field thus shows as two CRs in a row, as in 31 30 30 32 0D
    // 42 6F 62 0D 0D 1B. The composed chat lines and the online item are payloads without framing,
    // so they carry neither byte.
    const Case cases[] = {
        {"join", protocol::joinMessage("Ann"), "31 30 30 31 0D 41 6E 6E 0D 1B"},
        {"join, Big5 nickname", protocol::joinMessage("\xA4\x70\xA9\xFA"),
         "31 30 30 31 0D A4 70 A9 FA 0D 1B"},
        {"say", protocol::sayMessage("Bob", " hi "),
         "31 30 30 32 0D 42 6F 62 0D 20 68 69 20 0D 1B"},
        {"say, empty line", protocol::sayMessage("Bob", ""), "31 30 30 32 0D 42 6F 62 0D 0D 1B"},
        {"leave", protocol::leaveMessage(), "31 30 30 33 0D 1B"},
        {"online list", protocol::onlineListMessage("\"a b\"\nc"),
         "36 30 30 31 0D 22 61 20 62 22 0A 63 0D 1B"},
        {"online list, empty", protocol::onlineListMessage(""), "36 30 30 31 0D 0D 1B"},
        {"chat line", protocol::chatLineMessage("hi"), "36 30 30 32 0D 68 69 0D 1B"},
        {"composed chat line", protocol::composeChatLine("Ann", "hi"),
         "41 6E 6E BB A1 3A 20 68 69"},
        {"host's chat line",
         protocol::chatLineMessage(protocol::composeChatLine(protocol::kHostSpeaker, "")),
         "36 30 30 32 0D 5B AF B8 AA F8 5D 3A BB A1 3A 20 0D 1B"},
        {"composed chat line, control bytes in speaker and line",
         protocol::composeChatLine("A\nn", "h\ti\n" + std::string(big5::kHostSpeaker)),
         "41 20 6E BB A1 3A 20 68 20 69 20 5B AF B8 AA F8 5D 3A"},
        {"online item", protocol::onlineItem("Al", "1.2.3.4"),
         "41 6C 20 20 A8 D3 A6 DB 3A 31 2E 32 2E 33 2E 34"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(c.built), c.expectedHex) << c.name;
}

// Every byte below 0x20 becomes a space and nothing else changes, so a line
// holds no line break and keeps its length and its Big5 characters.
TEST(SingleLine, MakesEveryControlByteASpace)
{
    // The s suffix on the NUL case keeps the length of the literal; without it the string would
    // end at "nul" and the case would test nothing. CR LF becomes two spaces, not one, because the
    // replacement is byte for byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\nb", "a b"},
        {"a\r\nb", "a  b"},
        {"\ttab\t", " tab "},
        {"\x01\x1F\x1B\x0B\x0C", "     "},
        {"nul\0here"s, "nul here"},
        {"\x20\x7F\x80\xFF", "\x20\x7F\x80\xFF"},
        // Big5 trail bytes from 0x40 up stay, the LF between characters does not.
        {big5::kMing + "\n" + big5::kHello, big5::kMing + " " + big5::kHello},
        {"\xA4\x40\xA1\x7E", "\xA4\x40\xA1\x7E"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(hex(protocol::singleLine(text)), hex(expected)) << hex(text);

    // Holds each of the 256 byte values once, at the index equal to its value, so the position
    // alone tells which result is expected.
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    const std::string spaced = protocol::singleLine(every);
    // This must stop the test on a mismatch, since the loop below indexes the result up to 255 and
    // a shorter string would be read past its end.
    ASSERT_EQ(spaced.size(), every.size());
    // Without the cast, bytes from 0x80 up would be negative wherever char is signed: 0x80 would
    // compare as -128 against 128.
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(static_cast<unsigned char>(spaced[byte]), byte < 0x20 ? 0x20 : byte) << byte;
}

TEST(IsBlank, OnlyBytesUpToSpaceAreBlank)
{
    // A text is blank when it has no byte above 0x20, so the empty text counts as blank and a
    // single NUL does too. One letter between spaces is enough to make it not blank.
    const std::pair<std::string, bool> cases[] = {
        {"", true},         {" ", true},        {"   ", true},        {"\t\n\x01\x1F ", true},
        {"\0"s, true},      {"a", false},       {"  a  ", false},     {"\x7F", false},
        {"\xA1\x40", false}, // the ideographic space is a character, not a blank byte
    };
    for (const auto &[text, blank] : cases)
        EXPECT_EQ(protocol::isBlank(text), blank) << hex(text);
}

TEST(NicknameOf, TakesWhatComesBeforeTheLastFrom)
{
    // Held as a string so that the + with literals in the table concatenates.
    const std::string from = big5::kFrom;
    // The cut is at the last separator: with two of them, the first stays inside the nickname and
    // only the address is dropped. An item that starts with the separator gives an empty nickname,
    // and one without a separator is returned whole.
    const std::pair<std::string, std::string> cases[] = {
        {"Ann" + from + "127.0.0.1", "Ann"},
        {big5::kMing + from + "10.0.0.2", big5::kMing},
        // A nickname may hold the separator itself; an address never does.
        {"a" + from + "b" + from + "1.2.3.4", "a" + from + "b"},
        {from + "1.2.3.4", ""},
        {"no separator", "no separator"},
        {"", ""},
    };
    for (const auto &[item, nickname] : cases)
        EXPECT_EQ(hex(protocol::nicknameOf(item)), hex(nickname)) << hex(item);
}

// ---------------------------------------------------------- splitMessages

// An error is never lost: without a report, or when the report itself throws,
// it goes to standard error (with why the report failed); a report that works
// gets it alone. Nothing escapes.
TEST(ReportSafely, AnErrorIsNeverLost)
{
    // The working report: it records what it is given, which lets the test count deliveries as
    // well as compare their text.
    struct Keeping : protocol::ErrorReport {
        void report(const std::string &text) override { kept.push_back(text); }
        void inform(const std::string &) override {}
        std::vector<std::string> kept;
    };
    // Fails with a std::exception, whose text can be quoted on standard error as the reason the
    // report failed.
    struct Throwing : protocol::ErrorReport {
        void report(const std::string &) override { throw std::runtime_error("box gone"); }
        void inform(const std::string &) override {}
    };
    // Throws an int, which carries no text, so the line printed about the failed report has no
    // reason after it.
    struct ThrowingAnything : protocol::ErrorReport {
        void report(const std::string &) override { throw 42; }
        void inform(const std::string &) override {}
    };
    Keeping keeping;
    Throwing throwing;
    ThrowingAnything anything;
    // The second member is the exact standard error output. It is empty for the working report,
    // because an error that was delivered is not printed a second time.
    const std::pair<protocol::ErrorReport *, std::string> cases[] = {
        {&keeping, ""},
        {nullptr, "bad thing\n"},
        {&throwing, "bad thing\n(the error report failed: box gone)\n"},
        {&anything, "bad thing\n(the error report failed)\n"},
    };
    for (const auto &[report, printed] : cases) {
        SCOPED_TRACE(printed);
        ::testing::internal::CaptureStderr();
        // The call has to sit between starting the capture and fetching it. Fetching also ends the
        // capture, and only one capture of standard error may be active at a time, so each start
        // needs its own fetch.
        protocol::reportSafely(report, "bad thing");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), printed);
    }
    // The loop handed this report one error, so a single entry is expected; the list keeps growing
    // and the last check of the test counts on both entries.
    EXPECT_EQ(keeping.kept, std::vector<std::string>{"bad thing"});

    // The guard hands what escaped its body on the same way.
    ::testing::internal::CaptureStderr();
    // Two failures in a row: the body throws an int, which turns into the text "Unknown error",
    // and the report that should take this text throws as well, so both lines end up on standard
    // error.
    protocol::guarded(&throwing, [] { throw 7; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unknown error\n(the error report failed: box gone)\n");
    // An exception derived from std::exception is passed on with its own text, and guarded returns
    // normally instead of letting it through.
    protocol::guarded(&keeping, [] { throw std::logic_error("escaped"); });
    EXPECT_EQ(keeping.kept, (std::vector<std::string>{"bad thing", "escaped"}));
}

TEST(SplitMessages, CutsAtEscThenAtCrWithTheEdgeTrimming)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<Fields> expected;
    };
    // The written list contains LF, spaces and doubled quotes but neither CR nor ESC, so it can
    // travel as one field of a message.
    const std::string list = protocol::writeOnlineList(
        {protocol::onlineItem("Ann", "127.0.0.1"), protocol::onlineItem("B\"o", "10.0.0.2")});
    // Trimming happens on the whole piece before ESC, ahead of the cut at CR. "1002 CR Bob CR CR"
    // loses both final CRs and leaves two fields, so code handling a say message cannot count on a
    // third. An empty field between others survives, as with the empty speaker. Hex escapes have
    // no length limit, so a literal is broken after \x1B where a digit follows; otherwise 6002
    // would be read as part of the escape.
    const Case cases[] = {
        {"two chat lines in one run",
         "6002\ra\r\x1B"
         "6002\rb\r\x1B",
         {{"6002", "a"}, {"6002", "b"}}},
        {"say keeps leading blanks of the line, loses trailing ones",
         protocol::sayMessage("Ann", "  hi  "),
         {{"1002", "Ann", "  hi"}}},
        {"say with an empty line arrives with two fields",
         protocol::sayMessage("Bob", ""),
         {{"1002", "Bob"}}},
        {"say with an empty speaker keeps the empty field",
         protocol::sayMessage("", "hi"),
         {{"1002", "", "hi"}}},
        {"empty online list arrives with one field", protocol::onlineListMessage(""), {{"6001"}}},
        {"online list with LF and quotes arrives whole",
         protocol::onlineListMessage(list),
         {{"6001", list}}},
        {"leave", protocol::leaveMessage(), {{"1003"}}},
        {"Big5 chat line",
         protocol::chatLineMessage(protocol::composeChatLine("\xA4\x70", "\xA6\x6E")),
         {{"6002", "\xA4\x70\xBB\xA1\x3A\x20\xA6\x6E"}}},
        {"blanks in front of a code are trimmed",
         "  1001\rAnn\r\x1B"
         " \t1003\r\x1B",
         {{"1001", "Ann"}, {"1003"}}},
        {"interior empty message has one empty field",
         "1003\r\x1B\x1B"
         "1003\r\x1B",
         {{"1003"}, {""}, {"1003"}}},
        {"empty text is one message with one empty field", "", {{""}}},
        {"malformed code is split like any other", "10O1\rAnn\r\x1B", {{"10O1", "Ann"}}},
    };
    for (const Case &c : cases) {
        const std::vector<Fields> messages = protocol::splitMessages(c.text);
        // Compares whole nested lists, so an extra message after the closing ESC or a surplus
        // empty field fails just as a wrong text does.
        EXPECT_EQ(messages, c.expected)
            << c.name << "\n  input " << hex(c.text) << "\n  got " << hexMessages(messages)
            << "\n  want " << hexMessages(c.expected);
    }
}

// ------------------------------------------------------------ online list

struct ListCase {
    const char *name;
    // The input for the writer test and the expected result for the reader test.
    std::vector<std::string> items;
    // The expected result for the writer and the input for the reader. Being a std::string, it can
    // hold a NUL in the middle.
    std::string text;
};

TEST(WriteOnlineList, QuotesItemsWithBlanksOrQuotesAndJoinsByLf)
{
    // An item is quoted when it holds a byte up to 0x20 or a quote, and quotes inside it are
    // doubled: a"b becomes "a""b". An empty item is written as two quotes only when it is alone,
    // which tells it from the empty list; among several it is written as nothing. The control byte
    // literal is split because \x01b would be read as the one byte 0x1B.
    const ListCase cases[] = {
        {"empty list", {}, ""},
        {"one empty item", {""}, "\"\""},
        {"two empty items: one LF", {"", ""}, "\n"},
        {"plain item unchanged", {"abc"}, "abc"},
        {"plain items joined by LF", {"a", "b", "c"}, "a\nb\nc"},
        {"empty item among several", {"a", "", "b"}, "a\n\nb"},
        {"space", {"a b"}, "\"a b\""},
        {"each quote doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {"lone quote", {"\""}, "\"\"\"\""},
        {"quote without blanks", {"a\"b"}, "\"a\"\"b\""},
        {"control byte",
         {"a\x01"
          "b"},
         "\"a\x01"
         "b\""},
        {"LF inside", {"a\nb"}, "\"a\nb\""},
        {"NUL is a blank, written as a space", {"a\0b"s}, "\"a b\""},
        {"0x21 and Big5 need no quotes", {"!\xA8\xD3\xFF"}, "!\xA8\xD3\xFF"},
        {"only the items that need it", {"a b", "c"}, "\"a b\"\nc"},
    };
    for (const ListCase &c : cases) {
        const std::string text = protocol::writeOnlineList(c.items);
        EXPECT_EQ(hex(text), hex(c.text)) << c.name;
    }
}

TEST(WriteOnlineList, RealItemsAreAlwaysQuoted)
{
    // onlineItem puts two spaces in front of the address part, so even a nickname without blanks
    // gives an item that needs quotes. In the dump, 22 opens and closes each item and 0A stands
    // between them, with no LF after the last.
    const std::string text = protocol::writeOnlineList(
        {protocol::onlineItem("Al", "1.2.3.4"), protocol::onlineItem("Bob", "127.0.0.1")});
    EXPECT_EQ(hex(text), "22 41 6C 20 20 A8 D3 A6 DB 3A 31 2E 32 2E 33 2E 34 22 0A "
                         "22 42 6F 62 20 20 A8 D3 A6 DB 3A 31 32 37 2E 30 2E 30 2E 31 22");
}

TEST(ReadOnlineList, SplitsAtBlanksHonouringQuotes)
{
    // Blanks in a row act as one separator, so only quotes can produce an empty item. A quote
    // opens an item only at its start; later in a bare item it is an ordinary character. Without a
    // closing quote the item is the rest of the text less one byte, counted after doubled quotes
    // are merged: "ab"" reads as ab" and gives ab. A NUL ends the text wherever it stands, so "ab
    // followed by NUL is an unterminated quote and gives a.
    const ListCase cases[] = {
        {"empty text", {}, ""},
        {"only blanks", {}, " \n\n\t\r "},
        {"two quotes: one empty item", {""}, "\"\""},
        {"plain item", {"a"}, "a"},
        {"LF separated", {"a", "b"}, "a\nb"},
        {"runs of LF give no empty items", {"a", "b"}, "\n\na\n\n\nb\n"},
        {"every blank separates",
         {"a", "b", "c", "d"},
         "a b\tc\x01"
         "d"},
        {"0x21 and Big5 are not blanks", {"!\xA8\xD3"}, "!\xA8\xD3"},
        {"quoted item keeps its blanks", {"a b\nc"}, "\"a b\nc\""},
        {"doubled quote is one quote", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {"bare text right after a closing quote", {"a", "b"}, "\"a\"b"},
        {"quoted items back to back after blanks", {"a", "b"}, "\"a\"  \"b\""},
        {"two empty quoted items", {"", ""}, "\"\"\n\"\""},
        {"quote inside a bare item is plain", {"ab\"c", "d\""}, "ab\"c d\""},
        {"Big5 item with a space",
         {"Al  \xA8\xD3\xA6\xDB:1.2.3.4"},
         "\"Al  \xA8\xD3\xA6\xDB:1.2.3.4\""},
        {"unterminated: rest less its last byte", {"ab"}, "\"abc"},
        {"unterminated after an item", {"x", "a\n"}, "x\n\"a\nb"},
        {"unterminated, nothing after the quote", {""}, "\""},
        {"unterminated, one byte after the quote", {""}, "\"a"},
        {"unterminated with a doubled quote inside", {"a\""}, "\"a\"\"b"},
        {"unterminated ending in a doubled quote", {"ab"}, "\"ab\"\""},
        {"NUL ends the text", {"a"}, "a\0b"s},
        {"NUL after blanks", {"a"}, "a \0 b"s},
        {"NUL first", {}, "\0a"s},
        {"NUL inside quotes leaves it unterminated", {"a"}, "\"ab\0c\""s},
    };
    for (const ListCase &c : cases) {
        const std::vector<std::string> items = protocol::readOnlineList(c.text);
        EXPECT_EQ(items, c.items) << c.name << "\n  input " << hex(c.text) << "\n  got "
                                  << hexItems(items) << "\n  want " << hexItems(c.items);
    }
}

TEST(OnlineList, WriterThenReader)
{
    struct RoundTrip {
        const char *name;
        std::vector<std::string> items;
        // Kept apart from the input because some lists do not come back unchanged.
        std::vector<std::string> expected;
    };
    const std::vector<std::string> real{protocol::onlineItem("Al", "1.2.3.4"),
                                        protocol::onlineItem("\xA4\x70\xA9\xFA", "127.0.0.1")};
    // Two empty items are written as a lone LF, which reads back as blanks and gives no items,
    // while a single one is written as two quotes and survives. An item such as "abc starts with a
    // quote, but the writer wraps it and doubles that quote, so the reader never meets an
    // unterminated item. A NUL is written as a space, so the items after it are still read.
    const RoundTrip cases[] = {
        {"empty list", {}, {}},
        {"one empty item", {""}, {""}},
        {"real items", real, real},
        {"nickname with a quote",
         {protocol::onlineItem("A\"l", "1.2.3.4")},
         {protocol::onlineItem("A\"l", "1.2.3.4")}},
        {"item that looks like an unterminated quote", {"\"abc", "x"}, {"\"abc", "x"}},
        {"item ending in a quote", {"abc\""}, {"abc\""}},
        {"item of two quotes", {"\"\""}, {"\"\""}},
        {"blanks at an item's edges", {" a ", "\tb\n"}, {" a ", "\tb\n"}},
        {"Big5 without blanks", {"\xB4\xFA\xB8\xD5"}, {"\xB4\xFA\xB8\xD5"}},
        {"empty item among several is lost", {"a", "", "b"}, {"a", "b"}},
        {"two empty items are both lost", {"", ""}, {}},
        {"NUL in an item hides nothing after it", {"x", "ab\0c"s, "y"}, {"x", "ab c", "y"}},
    };
    for (const RoundTrip &c : cases) {
        const std::string text = protocol::writeOnlineList(c.items);
        const std::vector<std::string> items = protocol::readOnlineList(text);
        EXPECT_EQ(items, c.expected) << c.name << "\n  text " << hex(text) << "\n  got "
                                     << hexItems(items) << "\n  want " << hexItems(c.expected);
    }
}

// Any list of non-empty items without NUL comes back unchanged, also through a
// 6001 message, however the items mix quotes, blanks and Big5 bytes.
TEST(OnlineList, RandomListsRoundTripThroughA6001Message)
{
    // The quote appears twice so that it is drawn twice as often as the other bytes, 2 in 13. CR,
    // ESC and NUL must stay out: CR would cut the field, ESC would cut the message, and NUL comes
    // back as a space.
    const std::string alphabet = "a\"\" \n\t\x01Z:.\xA8\xD3\xFF";
    for (unsigned seed = 1; seed <= 500; ++seed) {
        // A fresh generator for each seed makes a failing list repeatable on its own from the seed
        // in the message. The lists can differ between standard libraries, because the standard
        // fixes the engine's output but not that of the distribution.
        std::mt19937 random(seed);
        // Both lower bounds are 1 for a reason: an empty item among several is lost in the round
        // trip, so a length of 0 would break the comparison.
        std::uniform_int_distribution<std::size_t> count(1, 5), length(1, 6),
            pick(0, alphabet.size() - 1);
        std::vector<std::string> items(count(random));
        for (std::string &item : items)
            for (std::size_t n = length(random); n > 0; --n)
                item += alphabet[pick(random)];

        const std::string text = protocol::writeOnlineList(items);
        EXPECT_EQ(protocol::readOnlineList(text), items)
            << "seed " << seed << "\n  items " << hexItems(items) << "\n  text " << hex(text);

        // The trimming of each message cannot eat into the list here. An item that ends in a blank
        // is quoted, so the text ends in a quote or a byte above 0x20, and only the CR of the
        // framing is removed.
        const std::vector<Fields> messages =
            protocol::splitMessages(protocol::onlineListMessage(text));
        // This check and the next one end the test on failure, because the lines after them index
        // the first message and its second field.
        ASSERT_EQ(messages.size(), 1u) << "seed " << seed;
        ASSERT_EQ(messages[0].size(), 2u) << "seed " << seed << hexMessages(messages);
        EXPECT_EQ(protocol::messageCode(messages[0]), protocol::kOnlineList);
        // Reads the list from the received field instead of the local text, so quoting, framing,
        // splitting and reading are checked as one chain.
        EXPECT_EQ(protocol::readOnlineList(protocol::field(messages[0], 1)), items)
            << "seed " << seed << "\n  items " << hexItems(items);
    }
}

} // namespace
