// The field codec: LIB::JoinValues builds every message, LIB::SplitString takes
// every received text apart. Expected bytes are written as hex.

#include "CodecTestSupport.h"
#include "LIB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Memory that runs out on purpose: while a FailingAllocation is armed, its
// n-th allocation throws std::bad_alloc; every other one is served as usual.
namespace {
// Counts only while g_failAt is above zero. Atomic, like the other two, because operator new can
// be called on any thread.
std::atomic<long> g_allocations{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failed{false};

// Arms the failure for one scope. The state is global, so guards must not overlap: a second one
// would restart the count, and whichever ends first disarms both.
class FailingAllocation {
public:
    explicit FailingAllocation(long n)
    {
        g_failed = false;
        g_allocations = 0;
        // Set last, so that counting starts from a zero counter and a cleared flag.
        g_failAt = n;
    }
    // Disarms but leaves g_failed alone; the flag is cleared when the next guard is built.
    ~FailingAllocation() { g_failAt = 0; }
    bool happened() const { return g_failed; }
};
} // namespace

// Replacing operator new affects the whole program, not just these tests, so the unarmed path has
// to serve every caller.
void *operator new(std::size_t size)
{
    // The equality makes exactly one allocation fail. With n = 3, calls 1 and 2 are served, 3
    // throws, and 4 is served again, so the code handling the failure can still allocate.
    if (g_failAt.load() > 0 && ++g_allocations == g_failAt.load()) {
        g_failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory; asking for one byte
    // avoids that.
    if (void *memory = std::malloc(size > 0 ? size : 1))
        return memory;
    // Real exhaustion leaves g_failed unset, so it is not mistaken for the planned failure.
    throw std::bad_alloc();
}
// Goes through the single-object form, so array allocations are counted too.
void *operator new[](std::size_t size) { return operator new(size); }
// Memory comes from malloc above, so all four delete forms have to give it back with free.
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace std::string_literals;
using testing_support::hex;
using testing_support::hexItems;

constexpr std::string_view kCR = "\r";
constexpr std::string_view kESC = "\x1B";

struct JoinCase {
    const char *name;
    std::string separator;
    std::string terminator;
    std::vector<LIB::Value> values;
    std::string expectedHex;
};

TEST(JoinValues, WritesEachValueThenSeparatorThenTerminatorOnce)
{
    // The separator follows every value, the last one included: {1001, "Ann"} becomes 1001 CR Ann
    // CR ESC. Texts holding a NUL need the s suffix, as a plain literal would end at the NUL.
    const JoinCase cases[] = {
        {"code and nickname", "\r", "\x1B", {1001, "Ann"}, "31 30 30 31 0D 41 6E 6E 0D 1B"},
        {"code alone", "\r", "\x1B", {1003}, "31 30 30 33 0D 1B"},
        {"empty last text keeps its separator",
         "\r",
         "\x1B",
         {1002, "Bob", ""},
         "31 30 30 32 0D 42 6F 62 0D 0D 1B"},
        {"no values: terminator only", "\r", "\x1B", {}, "1B"},
        {"zero", "\r", "\x1B", {0}, "30 0D 1B"},
        {"negative number", "\r", "\x1B", {-42}, "2D 34 32 0D 1B"},
        {"64-bit number, no grouping",
         "\r",
         "\x1B",
         {std::int64_t{9000000000}},
         "39 30 30 30 30 30 30 30 30 30 0D 1B"},
        {"32-bit extremes",
         "\r",
         "\x1B",
         {INT32_MIN, INT32_MAX},
         "2D 32 31 34 37 34 38 33 36 34 38 0D 32 31 34 37 34 38 33 36 34 37 0D 1B"},
        {"text is copied byte for byte (Big5, blanks, NUL)",
         "\r",
         "\x1B",
         {"\xA8\xD3 \x01"s, "a\0b"s},
         "A8 D3 20 01 0D 61 00 62 0D 1B"},
        {"digits given as text stay text", "\r", "\x1B", {"0001"}, "30 30 30 31 0D 1B"},
        {"other separator and terminator", ", ", ".", {1, "x"}, "31 2C 20 78 2C 20 2E"},
        {"empty separator and terminator", "", "", {12, "ab"}, "31 32 61 62"},
    };
    for (const JoinCase &c : cases)
        EXPECT_EQ(hex(LIB::JoinValues(c.separator, c.terminator, c.values)), c.expectedHex)
            << c.name;
}

TEST(JoinValues, InitializerListAndVectorAgree)
{
    // Mixes a number, a literal and a std::string; the vector below holds a std::string_view in
    // the last place, and both must give the same bytes.
    const std::string fromList = LIB::JoinValues(kCR, kESC, {1002, "Bob", std::string("hi")});
    const std::vector<LIB::Value> values{1002, "Bob", std::string_view("hi")};
    EXPECT_EQ(hex(fromList), "31 30 30 32 0D 42 6F 62 0D 68 69 0D 1B");
    EXPECT_EQ(hex(LIB::JoinValues(kCR, kESC, values)), hex(fromList));
}

struct SplitCase {
    const char *name;
    std::string text;
    char delimiter;
    std::vector<std::string> expected;
};

// 20 20 "1002" CR "Bob" CR 20 20 "hi" 20 20 CR ESC: a say whose line has blanks
// on both sides, with blanks in front of the code.
const std::string kPaddedSay = "  1002\rBob\r  hi  \r\x1B";

TEST(SplitString, TrimsTheWholeInputOnceThenCutsAtEachDelimiter)
{
    // Bytes 0x00 to 0x20 are trimmed from both ends of the whole text before it is cut. kPaddedSay
    // thus shrinks to 1002 CR Bob CR "  hi", where the blanks before hi are interior and stay. One
    // literal is written in two pieces because a hex escape takes in every hex digit after it:
    // \x1Bb would be a single escape.
    const SplitCase cases[] = {
        {"empty input gives one empty item", "", '\r', {""}},
        {"only blanks gives one empty item", " \t\r\n\x1B\x01\0 "s, '\r', {""}},
        {"trailing CR is trimmed, no empty last item", "1003\r", '\r', {"1003"}},
        {"padded say at ESC: one item, inner blanks kept", kPaddedSay, '\x1B', {"1002\rBob\r  hi"}},
        {"that item at CR", "1002\rBob\r  hi", '\r', {"1002", "Bob", "  hi"}},
        {"padded say directly at CR", kPaddedSay, '\r', {"1002", "Bob", "  hi"}},
        {"empty item between two delimiters", "a\r\rb", '\r', {"a", "", "b"}},
        {"blank delimiter in front is trimmed", "\ra", '\r', {"a"}},
        {"visible delimiter in front gives an empty first item", ",a", ',', {"", "a"}},
        {"visible delimiter at the end gives an empty last item", "a,", ',', {"a", ""}},
        {"items are not trimmed one by one", "a \r b", '\r', {"a ", " b"}},
        {"several trailing ESCs are all trimmed", "a\x1B\x1B", '\x1B', {"a"}},
        {"interior empty message survives",
         "a\x1B\x1B"
         "b\x1B",
         '\x1B',
         {"a", "", "b"}},
        {"no delimiter: whole trimmed text", "  hello world  ", '\r', {"hello world"}},
        {"NUL is blank at the edges", "\0a\0"s, ',', {"a"}},
        {"NUL inside is kept", "a\0b"s, ',', {"a\0b"s}},
        {"0x20 is trimmed, 0x21 is not", " !a! ", ',', {"!a!"}},
        {"bytes >= 0x80 are not blanks", "\xBB\xA1,\xFF\x80", ',', {"\xBB\xA1", "\xFF\x80"}},
        {"Big5 text with its own space", "\xA8\xD3 \xA6\xDB\r", '\r', {"\xA8\xD3 \xA6\xDB"}},
    };
    for (const SplitCase &c : cases) {
        const std::vector<std::string> items = LIB::SplitString(c.text, c.delimiter);
        EXPECT_EQ(items, c.expected) << c.name << "\n  input " << hex(c.text) << "\n  got "
                                     << hexItems(items) << "\n  want " << hexItems(c.expected);
    }
}

// Memory that runs out while an item is copied: the codec says which field was
// cut and holds the ones read whole before it, never handing back part of the
// fields as if they were all. Every allocation of the split is made to fail in
// turn.
TEST(SplitString, SaysWhenAFieldIsCut)
{
    // The last two fields are too long for the short-string buffer of the common standard
    // libraries, so copying them allocates. The final CR is trimmed, which leaves three fields.
    const std::string text = "1002\rsomebody with a long name\ra line too long for a short string\r";
    // Taken before any guard is armed, as the reference for every round.
    const std::vector<std::string> whole = LIB::SplitString(text, '\r');
    ASSERT_EQ(whole.size(), 3u);
    int cuts = 0;
    // Moves the failure one allocation further each round, until a round completes without
    // reaching it and breaks out.
    for (long n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        std::optional<std::vector<std::string>> items;
        std::optional<LIB::CutFields> cut;
        bool failed = false;
        {
            // The guard lives only in this block. The checks below allocate as well, and would
            // otherwise be counted or made to fail.
            FailingAllocation failing(n);
            try {
                items = LIB::SplitString(text, '\r');
            } catch (const LIB::CutFields &error) {
                // Only CutFields is caught; a bare std::bad_alloc would leave the test body and
                // fail the test. The planned failure is already spent here, so copying the error
                // is not hit by it.
                cut = error;
            }
            failed = failing.happened();
        }
        if (!failed) {
            // Past the split's last allocation: it went through whole.
            ASSERT_TRUE(items.has_value());
            EXPECT_EQ(*items, whole);
            break;
        }
        ASSERT_TRUE(cut.has_value()) << "a failed allocation went unsaid";
        ++cuts;
        const std::vector<std::string> &read = cut->read();
        // Has to stop the test on failure, because the next check adds read.size() to
        // whole.begin() and must stay within whole.
        ASSERT_LT(read.size(), whole.size());
        EXPECT_EQ(read, std::vector<std::string>(whole.begin(), whole.begin() + read.size()));
        // Fields are numbered from 1: if the copy of the third fails, read() holds two and the
        // message names field 3.
        EXPECT_EQ(std::string(cut->what()),
                  "Field " + std::to_string(read.size() + 1) + " was cut (std::bad_alloc)");
    }
    // At least the two long items' copies, each of which can fail.
    EXPECT_GE(cuts, 2);
}

// Joining and splitting again with the message delimiters: the last field is
// lost exactly when it is empty or blank-only, and blanks at its end are lost.
TEST(SplitString, UndoesJoinValuesExceptAtTheEdges)
{
    struct RoundTrip {
        const char *name;
        std::vector<LIB::Value> values;
        std::vector<std::string> expected;
    };
    // In the "  hi  " case the wire ends in hi, two blanks, CR, ESC. The split at ESC trims all
    // four, while the blanks before hi are shielded by the fields in front of them.
    const RoundTrip cases[] = {
        {"plain say", {1002, "Bob", "hi"}, {"1002", "Bob", "hi"}},
        {"empty last field is lost", {1002, "Bob", ""}, {"1002", "Bob"}},
        {"blank-only last field is lost", {1002, "Bob", "   "}, {"1002", "Bob"}},
        {"trailing blanks of the last field are lost",
         {1002, "Bob", "  hi  "},
         {"1002", "Bob", "  hi"}},
        {"empty middle field survives", {1002, "", "hi"}, {"1002", "", "hi"}},
        {"Big5 and inner blanks survive",
         {6002, "\xA6\xDB \xA8\xD3"},
         {"6002", "\xA6\xDB \xA8\xD3"}},
    };
    for (const RoundTrip &c : cases) {
        const std::string wire = LIB::JoinValues(kCR, kESC, c.values);
        const std::vector<std::string> messages = LIB::SplitString(wire, '\x1B');
        // front() below needs an element, so a wrong count must end the test here.
        ASSERT_EQ(messages.size(), 1u) << c.name << ": " << hex(wire);
        const std::vector<std::string> fields = LIB::SplitString(messages.front(), '\r');
        EXPECT_EQ(fields, c.expected)
            << c.name << "\n  wire " << hex(wire) << "\n  got " << hexItems(fields);
    }
}

} // namespace
