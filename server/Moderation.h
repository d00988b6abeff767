#pragma once

// The order a room keeps, as plain data with no I/O: who is banned (by
// address) and until when, whether the room is locked, who is muted. The
// ChatServer owns one and enforces it (ChatModeration.cpp); this class only
// remembers and answers.
//
// - A ban is of an address, with the nickname it was given for (for the ban
//   list) and an end, or none: until the room closes. A ban that has run out
//   is gone at the next look. Bans live in memory only and end with the room
//   (clear()).
// - A mute is of a connection. It also stays with the participant's nickname
//   at its address, so that leaving and joining again under the same name from
//   the same machine does not lift it (the new connection is told again that
//   it is muted); unmute() does.
//
// The clock is injectable, so that expiry is tested without waiting.
//
// Thread: owned by the ChatServer, on its Room's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

// One order given to the room, as its log tells it.
struct ModerationRecord {
    enum class Order { Kick, Ban, Unban, Mute, Unmute, Lock, Unlock };

    Order order = Order::Kick;
    // The connection it was given for; 0 for an address or the room.
    std::uint64_t connection = 0;
    // Big5, as listed; empty when nobody was named.
    std::string nickname;
    std::string address;
    // Big5, as the host gave it; may be empty.
    std::string reason;
    // A ban's length; empty: until the room closes.
    std::optional<std::chrono::seconds> length;
};

class Moderation {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // One ban as the ban list shows it: `left` is empty for a ban until the
    // room closes.
    struct Ban {
        std::string address;
        // Big5, as the participant was listed when banned (empty for an
        // address banned with nobody at it).
        std::string nickname;
        std::optional<std::chrono::seconds> left;
        bool operator==(const Ban &) const = default;
    };

    explicit Moderation(Clock clock = &std::chrono::steady_clock::now);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Bans `address` for `length` (none: until the room closes), replacing an
    // earlier ban of it.
    void ban(const std::string &address, const std::string &nickname,
             std::optional<std::chrono::seconds> length);
    // False when the address was not banned.
    bool unban(const std::string &address);
    // The ban of `address` still running, if any.
    std::optional<Ban> banOf(const std::string &address);
    // Every ban still running, in the order they were made.
    std::vector<Ban> bans();

    bool locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }

    void mute(std::uint64_t connection, const std::string &address, const std::string &nickname);
    // False when it was not muted.
    bool unmute(std::uint64_t connection, const std::string &address, const std::string &nickname);
    bool muted(std::uint64_t connection) const { return m_muted.count(connection) > 0; }
    // A join of `nickname` from `address` on `connection`: true when that
    // participant was muted before it left, and the connection is muted now.
    bool joined(std::uint64_t connection, const std::string &address, const std::string &nickname);
    void connectionGone(std::uint64_t connection) { m_muted.erase(connection); }

    // The room has closed: no ban, no lock, no mute.
    void clear();

private:
    struct Entry {
        std::string address;
        std::string nickname;
        std::optional<std::chrono::steady_clock::time_point> until;
    };
    // Drops the bans that have run out.
    void expire();

    Clock m_clock;
    std::vector<Entry> m_bans;
    bool m_locked = false;
    std::unordered_set<std::uint64_t> m_muted;
    std::set<std::pair<std::string, std::string>> m_mutedNames;
};

} // namespace server
