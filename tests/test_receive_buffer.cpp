// Framing of a TCP byte stream into messages: however the stream is cut into
// reads, the same messages come out; pending bytes without an ESC are bounded.

#include "CodecTestSupport.h"
#include "OnlineList.h"
#include "Protocol.h"
#include "ReceiveBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using protocol::Fields;
using protocol::ReceiveBuffer;
using testing_support::hex;
using testing_support::hexMessages;

// Two double-byte characters, so a cut between reads can separate a lead byte from its trail byte.
const std::string kNick = "\xA4\x70\xA9\xFA";                    // Big5 nickname
// The single and the double blank lie inside the text, so the parsed field must still hold them;
// only blanks at the end of a message are dropped.
const std::string kLine = "\xA7\x41\xA6\x6E \xA1\x49  \xA6\x6E"; // Big5 line, inner blanks

// The expected fields are what framing makes of the wire bytes, which is not always what was
// composed: "  hi  there  " comes back as "  hi  there", and a say with an empty text has two
// fields instead of three.
struct Sent {
    std::string wire;
    Fields expected;
};

// A realistic mix with a few malformed and blank-only messages; the result must
// not depend on where the reads are cut.
std::vector<Sent> mixedTraffic()
{
    // The list has line feeds between its items and quotes inside one of them, yet it must arrive
    // as a single field after 6001.
    const std::string list = protocol::writeOnlineList({
        protocol::onlineItem("Ann", "127.0.0.1"),
        protocol::onlineItem("Say \"hi\"", "10.0.0.2"),
        protocol::onlineItem(kNick, "10.0.0.3"),
    });
    const std::string hostLine = protocol::composeChatLine(protocol::kHostSpeaker, kLine);
    return {
        {protocol::joinMessage("Ann"), {"1001", "Ann"}},
        {protocol::joinMessage(kNick), {"1001", kNick}},
        {protocol::onlineListMessage(list), {"6001", list}},
        {protocol::sayMessage("Ann", "  hi  there  "), {"1002", "Ann", "  hi  there"}},
        {protocol::sayMessage(kNick, kLine), {"1002", kNick, kLine}},
        {"10O1\rAnn\r\x1B", {"10O1", "Ann"}},
        {protocol::sayMessage("Bob", ""), {"1002", "Bob"}},
        {"1002\rBob\x1B", {"1002", "Bob"}},
        {protocol::chatLineMessage(hostLine), {"6002", hostLine}},
        {"  \t1001\rCarl\r\x1B", {"1001", "Carl"}},
        {protocol::sayMessage("Ann", "tab\there"), {"1002", "Ann", "tab\there"}},
        {protocol::chatLineMessage(""), {"6002"}},
        {" \r\x1B", {""}},
        {"\x1B", {""}},
        {protocol::leaveMessage(), {"1003"}},
    };
}

// Entry i of `expected` belongs to the i-th ESC in `bytes`, so a message lost, split or merged
// shifts everything after it and shows in a plain comparison.
struct Stream {
    std::string bytes;
    std::vector<Fields> expected;
};

// One repetition is 15 messages. Repeating them also puts the leave at the end right before the
// join at the start, a boundary that a single pass would not have.
Stream mixedStream(int repetitions)
{
    Stream stream;
    for (int i = 0; i < repetitions; ++i)
        for (const Sent &sent : mixedTraffic()) {
            stream.bytes += sent.wire;
            stream.expected.push_back(sent.expected);
        }
    return stream;
}

// Feeds `bytes` as reads of the given sizes (the rest as one last read).
std::vector<Fields> feed(ReceiveBuffer &buffer, std::string_view bytes,
                         const std::vector<std::size_t> &sizes)
{
    // append() adds to this vector and does not clear it, so the messages of all reads collect
    // here in order.
    std::vector<Fields> messages;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        // The sizes may add up to at most the length of `bytes`: substr() shortens a read that
        // runs past the end, but throws once `at` itself lies beyond it.
        EXPECT_TRUE(buffer.append(bytes.substr(at, size), messages)) << "read at " << at;
        at += size;
    }
    // When the sizes already cover everything, this is an empty read, which must succeed and add
    // no message.
    EXPECT_TRUE(buffer.append(bytes.substr(at), messages));
    return messages;
}

std::string describe(const std::vector<std::size_t> &sizes)
{
    std::ostringstream out;
    for (std::size_t size : sizes)
        out << size << ' ';
    return out.str();
}

TEST(ReceiveBuffer, SameMessagesWholeOrByteByByte)
{
    const Stream stream = mixedStream(2);

    ReceiveBuffer whole;
    // With no sizes given, the whole stream goes in as the one last read.
    const std::vector<Fields> atOnce = feed(whole, stream.bytes, {});
    EXPECT_EQ(atOnce, stream.expected) << hexMessages(atOnce);
    // The stream ends with the ESC of its last message, so nothing may be left waiting.
    EXPECT_EQ(whole.pending(), 0u);

    ReceiveBuffer single;
    const std::vector<Fields> byByte =
        feed(single, stream.bytes, std::vector<std::size_t>(stream.bytes.size(), 1));
    EXPECT_EQ(byByte, stream.expected) << hexMessages(byByte);
    EXPECT_EQ(single.pending(), 0u);
}

TEST(ReceiveBuffer, SameMessagesForRandomCuts)
{
    const Stream stream = mixedStream(3);
    // Picked by seed % 4: seed 1 reads up to 7 bytes, seed 2 up to 30, seed 3 up to 200 and seed 4
    // up to 2, which gives each bound 100 of the 400 seeds.
    const std::size_t maxRead[] = {2, 7, 30, 200};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        // A generator seeded per round lets a failing round be repeated from the seed in its
        // message.
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> size(1, maxRead[seed % 4]);
        std::vector<std::size_t> sizes;
        // std::min() keeps the last read within what is left; without it the unsigned `left` would
        // wrap around instead of reaching 0. Each size is at least 1, so the loop ends.
        for (std::size_t left = stream.bytes.size(); left > 0; left -= sizes.back())
            sizes.push_back(std::min(size(random), left));
        ReceiveBuffer buffer;
        const std::vector<Fields> messages = feed(buffer, stream.bytes, sizes);
        ASSERT_EQ(messages, stream.expected)
            << "seed " << seed << ", reads " << describe(sizes) << hexMessages(messages);
        EXPECT_EQ(buffer.pending(), 0u) << "seed " << seed;
    }
}

TEST(ReceiveBuffer, KeepsTheBytesAfterTheLastEscForTheNextRead)
{
    ReceiveBuffer buffer;
    std::vector<Fields> messages;
    EXPECT_TRUE(buffer.append("1001\rAn", messages));
    EXPECT_TRUE(messages.empty());
    // Four bytes of code, the CR and "An" make 7.
    EXPECT_EQ(buffer.pending(), 7u);

    // The literal is split after \x1B because a hex escape takes in every hex digit that follows,
    // here the digits of 1002.
    EXPECT_TRUE(buffer.append("n\r\x1B"
                              "1002\rAnn\r\xA7",
                              messages));
    EXPECT_EQ(messages, (std::vector<Fields>{{"1001", "Ann"}})) << hexMessages(messages);
    // "1002", CR, "Ann", CR and the lead byte 0xA7 make 10; the 7 bytes from the first read left
    // with their message.
    EXPECT_EQ(buffer.pending(), 10u);

    // The ESC alone completes the say; the cut Big5 character is whole again.
    EXPECT_TRUE(buffer.append("\x41\r\x1B", messages));
    EXPECT_EQ(messages, (std::vector<Fields>{{"1001", "Ann"}, {"1002", "Ann", "\xA7\x41"}}))
        << hexMessages(messages);
    EXPECT_EQ(buffer.pending(), 0u);
}

// Every ESC ends one message, however the reads are cut: a blank-only message
// is one empty field (the code conversion then refuses it) at a read's edge as
// much as inside one read.
TEST(ReceiveBuffer, BlankOnlyMessagesAreTheSameWhereverTheyArrive)
{
    struct Case {
        const char *name;
        std::vector<std::string> reads;
        std::vector<Fields> expected;
    };
    const Case cases[] = {
        {"interior empty message in one read",
         {"1003\r\x1B\x1B"
          "1003\r\x1B"},
         {{"1003"}, {""}, {"1003"}}},
        {"interior blank message in one read",
         {"1003\r\x1B \r \x1B"
          "1003\r\x1B"},
         {{"1003"}, {""}, {"1003"}}},
        {"empty message at the start of a read",
         {"1003\r\x1B", "\x1B"
                        "1003\r\x1B"},
         {{"1003"}, {""}, {"1003"}}},
        {"empty message at the end of a read",
         {"1003\r\x1B\x1B", "1003\r\x1B"},
         {{"1003"}, {""}, {"1003"}}},
        {"blank message cut in two",
         {"1003\r\x1B \r", " \x1B"
                           "1003\r\x1B"},
         {{"1003"}, {""}, {"1003"}}},
        {"a read of only ESC", {"1003\r\x1B", "\x1B", "1003\r\x1B"}, {{"1003"}, {""}, {"1003"}}},
        {"blanks after the last message wait", {"1003\r\x1B \r\n"}, {{"1003"}}},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh buffer, since the last one ends with blanks still pending.
        ReceiveBuffer buffer;
        std::vector<Fields> messages;
        for (const std::string &read : c.reads)
            EXPECT_TRUE(buffer.append(read, messages)) << c.name;
        EXPECT_EQ(messages, c.expected) << c.name << hexMessages(messages);
    }
}

TEST(ReceiveBuffer, BoundsThePendingBytes)
{
    struct Case {
        const char *name;
        // The limit is inclusive and leaves out the ESC: "1003\r" is 5 bytes, so it passes with a
        // limit of 5 and is refused with 4.
        std::size_t limit;
        std::vector<std::string> reads;
        // One result per read. A false result does not mean that the read delivered nothing:
        // messages completed ahead of the overlong one are still in `expected`.
        std::vector<bool> results;
        std::vector<Fields> expected;
        // A refused read leaves 0 here, because the overlong bytes are dropped and not kept up to
        // the limit.
        std::size_t pending;
    };
    const std::string ten(10, 'a');
    const std::string eleven(11, 'a');
    const Case cases[] = {
        {"limit reached in one read", 10, {ten}, {true}, {}, 10},
        {"one byte over in one read", 10, {eleven}, {false}, {}, 0},
        {"limit reached over two reads", 10, {"aaaaaa", "aaaa"}, {true, true}, {}, 10},
        {"one byte over on the next read", 10, {ten, "a"}, {true, false}, {}, 0},
        {"limit reached after an ESC", 10, {"1003\r\x1B" + ten}, {true}, {{"1003"}}, 10},
        {"over after an ESC: messages still delivered",
         10,
         {"1003\r\x1B" + eleven},
         {false},
         {{"1003"}},
         0},
        {"pending completed, then over",
         10,
         {"100", "3\r\x1B" + eleven},
         {true, false},
         {{"1003"}},
         0},
        {"a message as long as the limit", 5, {"1003\r\x1B"}, {true}, {{"1003"}}, 0},
        {"a whole message one byte over the limit", 4, {"1003\r\x1B"}, {false}, {}, 0},
        {"messages before the long one are delivered",
         5,
         {"1003\r\x1B"
          "1001\rAnn\r\x1B"
          "1003\r\x1B"},
         {false},
         {{"1003"}},
         0},
        {"zero limit takes empty messages only", 0, {"\x1B", "1"}, {true, false}, {{""}}, 0},
    };
    for (const Case &c : cases) {
        ReceiveBuffer buffer(c.limit);
        EXPECT_EQ(buffer.limit(), c.limit);
        std::vector<Fields> messages;
        std::vector<bool> results;
        // The loop does not stop at a refusal; in this table a refused read is the last of its
        // case.
        for (const std::string &read : c.reads)
            results.push_back(buffer.append(read, messages));
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(messages, c.expected) << c.name << hexMessages(messages);
        EXPECT_EQ(buffer.pending(), c.pending) << c.name;
    }
}

TEST(ReceiveBuffer, DefaultLimitIs64KiB)
{
    ReceiveBuffer buffer;
    EXPECT_EQ(buffer.limit(), 64u * 1024u);
    std::vector<Fields> messages;
    // This read leaves 65535 bytes pending, the next reaches 65536 and is still accepted, and the
    // third would make 65537 and is refused.
    EXPECT_TRUE(buffer.append(std::string(64 * 1024 - 1, 'a'), messages));
    EXPECT_TRUE(buffer.append("a", messages));
    EXPECT_FALSE(buffer.append("a", messages));
    EXPECT_EQ(buffer.pending(), 0u);
    EXPECT_TRUE(messages.empty());
}

TEST(ReceiveBuffer, WorksAgainAfterAnOverflow)
{
    // The overflowing read has no ESC, has one before the long tail, or ends a
    // message that is too long.
    const std::string overflows[] = {std::string(11, 'x'), "1003\r\x1B" + std::string(11, 'x'),
                                     std::string(11, 'x') + "\x1B"};
    for (const std::string &overflow : overflows) {
        ReceiveBuffer buffer(10);
        std::vector<Fields> messages;
        EXPECT_FALSE(buffer.append(overflow, messages)) << hex(overflow);
        // The second overflow delivers its 1003 before it fails, and that message would otherwise
        // be counted with the ones below.
        messages.clear();
        // The trailing "10" checks that bytes are carried over between reads again. Had any 'x'
        // survived the overflow, it would stand in front of 1001 in the first field.
        EXPECT_TRUE(buffer.append(protocol::joinMessage("Ann") + "10", messages));
        EXPECT_TRUE(buffer.append("03\r\x1B", messages));
        EXPECT_EQ(messages, (std::vector<Fields>{{"1001", "Ann"}, {"1003"}}))
            << hex(overflow) << hexMessages(messages);
        EXPECT_EQ(buffer.pending(), 0u);
    }
}

// The limit is on one message, not on a read: a huge read of short messages
// passes, with a partial message pending in front of it.
TEST(ReceiveBuffer, HugeReadOfShortMessagesPasses)
{
    std::string bytes;
    std::vector<Fields> expected;
    for (int i = 0; i < 10000; ++i) {
        const std::string line = "line " + std::to_string(i);
        bytes += protocol::sayMessage(kNick, line);
        expected.push_back({"1002", kNick, line});
    }

    ReceiveBuffer buffer(32);
    std::vector<Fields> messages;
    // The first 10 bytes are "1002", CR, the four nickname bytes and CR, so the next read starts
    // at the text of the first line.
    EXPECT_TRUE(buffer.append(std::string_view(bytes).substr(0, 10), messages));
    EXPECT_TRUE(buffer.append(std::string_view(bytes).substr(10), messages));
    EXPECT_EQ(buffer.pending(), 0u);
    ASSERT_EQ(messages.size(), expected.size());
    EXPECT_EQ(messages, expected);
}

// A message longer than the limit closes the connection however it arrives;
// the messages before it are delivered, nothing after it.
TEST(ReceiveBuffer, LongMessageRefusedHoweverItIsCut)
{
    const std::string before = protocol::leaveMessage();
    const std::string tooLong = protocol::sayMessage("Ann", std::string(40, 'x')); // 50 bytes
    const std::string after = protocol::joinMessage("Bob");
    const std::string stream = before + tooLong + after;
    // The same overlong message is met in one read, byte by byte, as a read of its own, with 30 of
    // its bytes already pending, and complete except for its ESC. In the last cut its 50 bytes are
    // refused before the ESC arrives. Sizes that run past the end are shortened by substr().
    const std::vector<std::vector<std::size_t>> cuts = {
        {stream.size()},
        std::vector<std::size_t>(stream.size(), 1),
        {before.size(), tooLong.size(), after.size()},
        {before.size() + 30, stream.size()},
        {before.size() + tooLong.size() - 1, stream.size()},
    };
    for (const std::vector<std::size_t> &sizes : cuts) {
        // With 48 the message is 2 bytes too long; fed byte by byte, it is refused at its 49th
        // byte.
        ReceiveBuffer buffer(48);
        std::vector<Fields> messages;
        bool refused = false;
        std::size_t at = 0;
        for (std::size_t size : sizes) {
            if (!buffer.append(std::string_view(stream).substr(at, size), messages)) {
                refused = true;
                // Reading has to stop here as a connection would: the buffer accepts input again
                // after a refusal, so further reads would turn the rest of the long message and
                // Bob's join into messages.
                break;
            }
            at += size;
        }
        EXPECT_TRUE(refused) << describe(sizes);
        // The leave ahead of the long message is delivered in all five cuts, even when the same
        // read is the one refused.
        EXPECT_EQ(messages, (std::vector<Fields>{{"1003"}}))
            << describe(sizes) << hexMessages(messages);
        EXPECT_EQ(buffer.pending(), 0u) << describe(sizes);
    }
}

} // namespace
