// What a connection still has to send: chat lines in order and whole, an online
// list replaced by a newer one while none of it has gone out, and the place in
// shared buffers moved on by what the kernel took, however it is cut.

#include "SendQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using net::SendQueue;
using testing_support::qbytes;

struct Step {
    enum Kind {
        Lines, // pushLines(text)
        List,  // pushList(text)
        Write, // the kernel takes `count` bytes of what gather offers
        Parts, // the kernel takes all that gather offers in `count` parts
    };
    Kind kind;
    std::string text;
    qint64 count = 0;
};

Step lines(std::string text) { return {Step::Lines, std::move(text)}; }
Step list(std::string text) { return {Step::List, std::move(text)}; }
Step write(qint64 bytes) { return {Step::Write, {}, bytes}; }
Step parts(qint64 count) { return {Step::Parts, {}, count}; }

// Everything gather offers, in order, as one text.
std::string offered(const SendQueue &queue, int maxParts = SendQueue::kMaxParts,
                    qint64 maxBytes = LLONG_MAX)
{
    std::vector<net::SendPart> parts(static_cast<std::size_t>(maxParts));
    const int count = queue.gather(parts.data(), maxParts, maxBytes);
    std::string text;
    for (int i = 0; i < count; ++i)
        text.append(parts[static_cast<std::size_t>(i)].data, parts[static_cast<std::size_t>(i)].size);
    return text;
}

// The kernel taking at most `bytes` of what gather offers; what it took.
std::string take(SendQueue &queue, qint64 bytes, int maxParts = SendQueue::kMaxParts)
{
    const std::string text = offered(queue, maxParts, bytes);
    queue.consume(static_cast<qint64>(text.size()));
    return text;
}

struct Case {
    const char *name;
    std::vector<Step> steps;
    // What the peer receives once everything is written.
    std::string received;
    // Before the last drain: bytes of chat lines and whether a list waits.
    qint64 lineBytes;
    bool listWaiting;
};

TEST(SendQueue, PushAndConsumeSequences)
{
    const std::vector<Case> cases = {
        {"nothing queued", {}, "", 0, false},
        {"lines in order, each whole",
         {lines("a1"), lines("b22"), lines("c333")},
         "a1b22c333",
         9,
         false},
        {"empty lines queue nothing", {lines(""), lines("x"), lines("")}, "x", 1, false},
        {"a list waiting is replaced by a newer one",
         {list("L1"), list("L2"), list("L3")},
         "L3",
         0,
         true},
        {"a replaced list leaves the lines around it in place",
         {lines("a"), list("L1"), lines("b"), list("L2"), lines("c")},
         "abL2c",
         3,
         true},
        {"a list that started goes out whole, the newer one after it",
         {list("LIST1"), write(2), list("LIST2"), list("LIST3")},
         "LIST1LIST3",
         0,
         true},
        {"a list started by its first byte only",
         {lines("ab"), list("L1"), write(3), list("L2")},
         "abL1L2",
         0,
         true},
        {"lines written up to a list leave it waiting",
         {lines("ab"), list("L1"), write(2), list("L2")},
         "abL2",
         0,
         true},
        {"a list fully written is not touched by the next",
         {list("L1"), write(2), lines("x"), list("L2")},
         "L1xL2",
         1,
         true},
        {"a write cut inside a chunk resumes at its place",
         {lines("hello"), lines("world"), write(3), write(4), lines("!"), write(1)},
         "helloworld!",
         3,
         false},
        {"a write across chunk boundaries",
         {lines("a"), lines("bc"), lines("def"), write(5)},
         "abcdef",
         1,
         false},
        {"a write of nothing starts no list", {list("L1"), write(0), list("L2")}, "L2", 0, true},
        {"the parts a write may hold bound it",
         {lines("a"), lines("b"), lines("c"), list("L1"), parts(2), list("L2")},
         "abcL2",
         1,
         true},
        {"lines queued behind a started list count, the lists do not",
         {list("L1"), write(1), lines("xy"), list("L2"), write(1)},
         "L1xyL2",
         2,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SendQueue queue;
        std::string received;
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::Lines:
                queue.pushLines(qbytes(step.text));
                break;
            case Step::List:
                queue.pushList(qbytes(step.text));
                break;
            case Step::Write:
                received += take(queue, step.count);
                break;
            case Step::Parts:
                received += take(queue, LLONG_MAX, static_cast<int>(step.count));
                break;
            }
            // The counts agree with what is offered after every step.
            EXPECT_EQ(queue.unsentBytes(), static_cast<qint64>(offered(queue).size()));
            EXPECT_EQ(queue.empty(), queue.unsentBytes() == 0);
        }
        EXPECT_EQ(queue.unsentLineBytes(), c.lineBytes);
        EXPECT_EQ(queue.listWaiting(), c.listWaiting);
        // Drained one byte at a time: the cut of the writes changes nothing.
        while (!queue.empty())
            received += take(queue, 1);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(queue.unsentBytes(), 0);
        EXPECT_EQ(queue.unsentLineBytes(), 0);
        EXPECT_FALSE(queue.listWaiting());
    }
}

// The queue keeps the caller's buffer, not a copy: one buffer queued to many
// queues is one allocation, and gather points into it.
TEST(SendQueue, QueuesTheSharedBufferItself)
{
    const QByteArray lines = qbytes(std::string(1000, 'x'));
    const QByteArray list = qbytes(std::string(500, 'L'));
    std::vector<std::unique_ptr<SendQueue>> queues;
    for (int i = 0; i < 3; ++i) {
        queues.push_back(std::make_unique<SendQueue>());
        queues.back()->pushLines(lines);
        queues.back()->pushList(list);
    }
    take(*queues[1], 10);
    take(*queues[2], 1200);
    for (std::size_t i = 0; i < queues.size(); ++i) {
        SCOPED_TRACE(i);
        net::SendPart parts[2];
        ASSERT_GE(queues[i]->gather(parts, 2), 1);
        const char *data = parts[0].data;
        const bool inLines = data >= lines.constData() && data < lines.constData() + lines.size();
        const bool inList = data >= list.constData() && data < list.constData() + list.size();
        EXPECT_TRUE(inLines || inList);
    }
    EXPECT_EQ(queues[0]->chunks().front().bytes.constData(), lines.constData());
    EXPECT_EQ(queues[2]->chunks().front().bytes.constData(), list.constData());
    EXPECT_EQ(queues[2]->headOffset(), 200);
}

// A window that ends inside a chunk offers only its first part.
TEST(SendQueue, GatherStopsAtTheWindow)
{
    SendQueue queue;
    queue.pushLines(qbytes("abcdef"));
    queue.pushLines(qbytes("ghij"));
    EXPECT_EQ(offered(queue, SendQueue::kMaxParts, 8), "abcdefgh");
    EXPECT_EQ(offered(queue, 1), "abcdef");
    take(queue, 4);
    EXPECT_EQ(offered(queue, SendQueue::kMaxParts, 3), "efg");
    EXPECT_EQ(queue.unsentBytes(), 6);
}

} // namespace
