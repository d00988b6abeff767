// lanchat-server's log: how each end of a connection is worded, with the
// figures of the limit that ended it, and the one line it makes.

#include "Connection.h"
#include "ControlCommand.h"
#include "ControlSocket.h"
#include "ServerLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using net::Ending;
using net::EndReason;
using net::FlowLimits;

// Builds an Ending from just the parts a case cares about. The defaults matter to the expected
// texts: the plain ReceiveLimit case gets its 65536 from here, and the plain UnsentCap and Stalled
// cases get 1048576 and 60000 from FlowLimits::server().
Ending ending(EndReason reason, int code = 0, FlowLimits limits = FlowLimits::server(),
              std::size_t receiveLimit = 65536)
{
    return {reason, code, limits, receiveLimit};
}

TEST(ServerLog, EachEndIsWordedWithTheFiguresOfItsLimit)
{
    FlowLimits shortened = FlowLimits::server();
    shortened.maxUnsentBytes = 4096;
    shortened.stallTimeout = std::chrono::milliseconds(250);
    const struct {
        Ending ending;
        std::string words;
    } cases[] = {
        {ending(EndReason::Open), "open"},
        {ending(EndReason::Left), "left"},
        {ending(EndReason::PeerClosed), "closed by the peer"},
        {ending(EndReason::Failed, ECONNRESET), "failed: Connection reset by peer (104)"},
        {ending(EndReason::Failed, ETIMEDOUT), "failed: Connection timed out (110)"},
        {ending(EndReason::UnsentCap), "cut: stopped reading (more than 16777216 bytes unsent)"},
        {ending(EndReason::UnsentCap, 0, shortened),
         "cut: stopped reading (more than 4096 bytes unsent)"},
        {ending(EndReason::Stalled),
         "cut: stopped reading (took nothing for 15000 ms)"},
        {ending(EndReason::Stalled, 0, shortened),
         "cut: stopped reading (took nothing for 250 ms)"},
        {ending(EndReason::ReceiveLimit), "cut: more than 65536 bytes without an end of message"},
        {ending(EndReason::ReceiveLimit, 0, FlowLimits::server(), 100),
         "cut: more than 100 bytes without an end of message"},
        {ending(EndReason::Flood), "cut: flood of malformed messages"},
        {ending(EndReason::Closed), "closed by the server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(headless::ServerLog::endText(c.ending), c.words);
    }
}

// The lines written to `fd` so far, without their time stamps.
std::vector<std::string> linesIn(int fd)
{
    std::string all;
    char buffer[4096];
    // The caller still holds the write end open, so a drained pipe gives -1 with EAGAIN, not 0. On
    // a blocking descriptor this loop would hang.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is dropped: "a\nb" yields a single line.
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        // A line too short to hold more than a stamp comes back in angle brackets, "abc" as
        // "<abc>", so it shows up in the comparison; substr(24) would throw on it.
        const std::string line = all.substr(start, end - start);
        // "yyyy-MM-dd HH:mm:ss.zzz " is 24 characters.
        lines.push_back(line.size() > 24 ? line.substr(24) : "<" + line + ">");
    }
    return lines;
}

// An end is one line with who it was and its words; an end told already by a
// leave, or by a take-over of its nickname, is not told again.
TEST(ServerLog, AnEndIsOneLineUnlessItsLeaveWasLogged)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    {
        headless::ServerLog log(false, pipeFds[1]);
        log.ended(3, "Ann", "10.0.0.9", ending(EndReason::Stalled, 0, FlowLimits::server()));
        log.left(4, "Bob", "10.0.0.8");
        log.ended(4, "Bob", "10.0.0.8", ending(EndReason::Left));
        log.ended(5, "", "", ending(EndReason::Failed, EPIPE));
        // A ghost whose nickname a reconnect from its address took over.
        log.tookOver({"Cy", "10.0.0.7", 7}, 6);
        log.ended(6, "Cy", "10.0.0.7", ending(EndReason::Closed));
    }
    EXPECT_EQ(linesIn(pipeFds[0]),
              (std::vector<std::string>{
                  "connection 3 (\"Ann\" from 10.0.0.9) cut: stopped reading (took nothing "
                  "for 15000 ms)",
                  "leave: connection 4 (\"Bob\" from 10.0.0.8)",
                  "connection 5 failed: Broken pipe (32)",
                  "connection 6 (\"Cy\" from 10.0.0.7) closed: connection 7 from the same "
                  "address takes its nickname over",
              }));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Who may give the room orders through its control socket: the server's own
// user and root, nobody else (the real refusal of a second user runs in
// test_headless where a second user can be had).
TEST(ControlSocket, OnlyTheServersOwnUserOrRootMayGiveOrders)
{
    const struct {
        uid_t peer;
        uid_t own;
        bool allowed;
    } cases[] = {
        {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {65534, 0, false}, {0, 0, true}};
    for (const auto &c : cases)
        EXPECT_EQ(headless::controlPeerAllowed(c.peer, c.own), c.allowed)
            << c.peer << " to a server of " << c.own;
}

TEST(ControlCommand, LengthsAndAddresses)
{
    using std::chrono::seconds;
    const std::pair<const char *, std::optional<seconds>> lengths[] = {
        {"10m", seconds(600)}, {"1h", seconds(3600)}, {"90m", seconds(5400)},
        {"0m", std::nullopt},  {"10", std::nullopt},  {"m", std::nullopt},
        {"1d", std::nullopt},  {"-1h", std::nullopt}, {"1000000h", std::nullopt}};
    for (const auto &[text, length] : lengths)
        EXPECT_EQ(headless::parseLength(text), length) << text;
    const std::pair<const char *, bool> addresses[] = {
        {"192.168.0.7", true}, {"0.0.0.0", true},   {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.", false},   {"01.2.3.4", false}, {"Ann", false},       {"1.2.3.4 ", false}};
    for (const auto &[text, dotted] : addresses)
        EXPECT_EQ(headless::isDottedAddress(text), dotted) << text;
}

} // namespace
