/*
 * Picks a random wait up to a ceiling that doubles with each counted try until capped, and
 * restarts the count when a long-lived connection is lost.
 */
#include "Backoff.h"

#include <algorithm>
#include <random>

namespace client {

Backoff::Backoff(Random random) : m_random(std::move(random))
{
    if (!m_random) {
        m_random = [engine = std::mt19937_64(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
}

std::chrono::milliseconds Backoff::ceiling(int attempt, std::size_t participants)
{
    const std::chrono::milliseconds first = std::clamp<std::chrono::milliseconds>(
        kPerParticipant * static_cast<long long>(std::min<std::size_t>(participants, 100000)),
        kFirst, kCap / 2);
    // 2^7 times the first is past the cap already: no shift beyond it.
    const int doublings = std::clamp(attempt, 0, 7);
    // With 300 participants first is 6000 ms: attempt 3 gives 48000, and attempt 4 would give
    // 96000, so kCap holds it at 60000.
    return std::min<std::chrono::milliseconds>(kCap, first * (1 << doublings));
}

std::chrono::milliseconds Backoff::next()
{
    const std::chrono::milliseconds most = ceiling(m_attempts++, m_crowd);
    const double share = std::clamp(m_random(), 0.0, 1.0);
    return std::chrono::milliseconds(static_cast<long long>(share * static_cast<double>(most.count())));
}

void Backoff::lost(Clock::time_point now)
{
    if (m_upSince && now - *m_upSince >= kSteady)
        m_attempts = 0;
    // Otherwise another loss with no connected() in between would measure from the old start and
    // could wrongly clear the count.
    m_upSince.reset();
}

} // namespace client
