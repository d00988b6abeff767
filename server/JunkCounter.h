#pragma once

// Malformed messages from one connection, counted over a sliding window of time.
// A peer that sends nothing but junk would otherwise keep the server reporting
// errors for good; a chat program's own messages are never malformed, so a
// handful in a short time already means the peer is not one.

#include <chrono>
#include <deque>

namespace server {

// Thread: owned by the ChatServer, on its Room's thread.
class JunkCounter {
public:
    using Clock = std::chrono::steady_clock;

    // More malformed messages than this within kFloodWindow close the connection
    // as a flood: far more than a peer with a fault of its own sends by chance,
    // few enough that a flood costs the room almost nothing.
    static constexpr int kFloodMessages = 50;
    static constexpr std::chrono::milliseconds kFloodWindow{10000};

    // Notes one malformed message at `now`; true when more than `limit` have come
    // within `window` up to now, this one included.
    bool note(Clock::time_point now, int limit, std::chrono::milliseconds window)
    {
        while (!m_times.empty() && now - m_times.front() > window)
            m_times.pop_front();
        m_times.push_back(now);
        return static_cast<int>(m_times.size()) > limit;
    }

private:
    // The times of at most `limit` + 1 recent malformed messages.
    std::deque<Clock::time_point> m_times;
};

} // namespace server
