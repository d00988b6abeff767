#pragma once

// The last chat lines of a room, kept in memory for those who join later, and
// never written anywhere: they go when the room closes.
//
// A joiner gets, right after the first list that shows its join, one line
// that says how many follow, "以下是你加入前的最後 12 則訊息", then each line
// as an ordinary chat line with the time it was said in front, "[10:32] ".
// Old peers show them as they show any line; ours tells them apart by the
// first line.
//
// Only what the joiner did not get as it was said: a connection receives
// every line relayed from the first one queued to it on, joined or not, so
// the lines it missed are those that end in the room's stream of lines before
// the first one it got (net::Connection::streamStart).

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace server {

// Thread: the Room's, inside its ChatServer.
class History {
public:
    static constexpr int kDefaultLines = 50;
    // A room keeps at most this many (a few megabytes of the longest lines).
    static constexpr int kMaxLines = 1000;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // 0 keeps nothing; more than kMaxLines keeps kMaxLines.
    void setCapacity(int lines);
    int capacity() const { return m_capacity; }
    // Where the time of each line comes from (tests give their own).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // A chat line (the text of a 6002 message) relayed in this turn, and the
    // bytes of its message.
    void said(std::string line, qint64 messageBytes);
    // This turn's lines go out, from `streamOffset` in the room's stream on;
    // the number of the first of them and how many there are.
    std::pair<std::uint64_t, std::size_t> relayed(qint64 streamOffset);

    struct Entry {
        std::string line;
        std::chrono::system_clock::time_point time;
        // Where its message ends in the room's stream of lines.
        qint64 streamEnd = 0;
        // Counts every line the room relayed, from 1.
        std::uint64_t sequence = 0;
    };

    // How many of the lines kept a connection whose first live lines began at
    // `streamStart` in the stream (-1: none yet) did not get live: the
    // oldest ones, up to the first it got.
    std::size_t missedBy(qint64 streamStart) const;
    // The messages for a joiner that missed the oldest `missed` lines kept:
    // the count line and those lines, oldest first; empty when none.
    QByteArray messagesFor(std::size_t missed) const;
    // For a program that rejoins having got every line up to number `last`,
    // on a connection whose first live lines began at `streamStart` (-1:
    // none yet): the message that says how many follow and how many are no
    // longer kept, then the lines numbered after `last` that it did not get
    // live, oldest first.
    QByteArray resumeFor(std::uint64_t last, qint64 streamStart) const;
    // "[HH:MM] " in the local time: before a line said before one joined.
    static std::string timePrefix(std::chrono::system_clock::time_point time);

private:
    int m_capacity = kDefaultLines;
    Clock m_clock = [] { return std::chrono::system_clock::now(); };
    struct Said {
        std::string line;
        std::chrono::system_clock::time_point time;
        qint64 bytes;
    };
    std::vector<Said> m_turn;
    std::deque<Entry> m_entries;
    std::uint64_t m_sequence = 0;
};

} // namespace server
