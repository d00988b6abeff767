#pragma once

// Who may come into a room: whether plain connections may, and the room's
// password, which only a TLS participant can give (in its hello, see
// protocol/Extension.h).
//
// The password is never kept in clear: a salted PBKDF2-HMAC-SHA256 of it is,
// in memory only, and an attempt is hashed the same way and compared in
// constant time. Neither is ever logged.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Thread: made before the room opens, then only read on the Room's thread.
class RoomPassword {
public:
    // Hashing an attempt costs a few milliseconds of the room's thread:
    // enough to make guessing a stolen hash slow, little enough that a
    // crowd of a thousand joining with the password is let in within seconds.
    static constexpr int kIterations = 10000;

    explicit RoomPassword(std::string_view password);
    bool matches(std::string_view attempt) const;

private:
    std::array<unsigned char, 16> m_salt{};
    std::array<unsigned char, 32> m_hash{};
};

struct RoomAccess {
    // The room's password: a TLS participant must give it, and no plain
    // connection comes in (none could give it).
    std::optional<RoomPassword> password;
    // Plain connections (older programs, or ours without TLS) may join; with
    // a password they may not, whatever this says.
    bool plainAllowed = true;
    // The host's own connection's key (host mode): a random secret the window
    // makes for each room it opens and gives its own connection only, so that
    // a password never shuts the host out of its room while the window keeps
    // no password in clear.
    std::optional<RoomPassword> hostKey;

    bool admitsPlain() const { return plainAllowed && !password; }
    // Whether a TLS participant whose hello gave `given` comes in: always
    // without a password; with one, when it gave the password or the host's key.
    bool admitsHello(const std::optional<std::string> &given) const;
};

} // namespace server
