#pragma once

// When to try again after a lost connection: exponential backoff with full
// jitter. Try n (from 0) waits a random time from 0 to min(kCap, first · 2^n),
// so a participant of an ordinary room is back within about a second of a
// short loss, while a room's worth of participants whose host went away
// spread their tries over ever wider windows instead of arriving together.
// The first window grows with the room (kPerParticipant each, from kFirst):
// a thousand who lose their host in the same instant spread their first tries
// over twenty seconds, so that fewer than a tenth of them come back in any one
// second, however soon the host is back (bench_rejoin), and all within a
// minute of its return. A connection that stays up for kSteady starts the
// count again.
//
//   Backoff backoff;
//   const auto wait = backoff.next();   // before each try
//   backoff.connected(now);             // the try succeeded
//   backoff.lost(now);                  // ... and the connection went again

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace client {

class Backoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kCap{60000};
    static constexpr std::chrono::milliseconds kSteady{30000};
    static constexpr std::chrono::milliseconds kPerParticipant{20};

    // A number from 0 up to (not including) 1; a uniform random one unless
    // tests give their own.
    using Random = std::function<double()>;

    explicit Backoff(Random random = {});

    // The longest wait before try `attempt` (from 0), for a room of
    // `participants`.
    static std::chrono::milliseconds ceiling(int attempt, std::size_t participants = 0);
    // How many were in the room when it was lost: the first window's width.
    void setCrowd(std::size_t participants) { m_crowd = participants; }
    // The wait before the next try; counts it.
    std::chrono::milliseconds next();
    // Tries counted since the last reset.
    int attempts() const { return m_attempts; }
    // The connection is up (at `now`).
    void connected(Clock::time_point now) { m_upSince = now; }
    // It went (at `now`): after a steady connection, the count starts again.
    void lost(Clock::time_point now);
    void reset() { m_attempts = 0; }

private:
    Random m_random;
    int m_attempts = 0;
    std::size_t m_crowd = 0;
    std::optional<Clock::time_point> m_upSince;
};

} // namespace client
