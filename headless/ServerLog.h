#pragma once

// The headless server's log: one line per event on standard output, each line
// "yyyy-MM-dd HH:mm:ss.zzz <event>" in local time, written whole and at once (no
// buffering), so that a pipe or the journal sees it as it happens. Texts from
// the wire are Big5 and are logged in UTF-8; control characters in them are
// shown as \xNN, so that no nickname can break a line or forge one.
//
// Quiet, it keeps only the start line and the errors: what the window would
// have put in its error box.

#include "ChatServer.h"
#include "Connection.h"
#include "ErrorReport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace headless {

// Thread: lanchat-server's only one, with its Room.
class ServerLog : public protocol::ErrorReport, public server::RoomObserver {
public:
    // `fd` is where the lines go: standard output, or a pipe in tests.
    explicit ServerLog(bool quiet, int fd = 1);

    // The start line: the port, and the addresses that participants join at.
    // The start line; with TLS, it ends with the certificate's fingerprint.
    void listening(std::uint16_t port, const std::vector<std::string> &addresses,
                   const std::string &fingerprint = {});

    void joined(const server::TClientTable &record) override;
    void joinRefused(std::uint64_t connection, const std::string &nickname,
                     const std::string &address, Refusal why) override;
    void tookOver(const server::TClientTable &record, std::uint64_t old) override;
    void left(std::uint64_t connection, const std::string &nickname,
              const std::string &address) override;
    // "kick: connection 3 ("Ann" from 192.168.0.9), reason "spam"", and the
    // like for every order of keeping order; written when quiet too.
    void moderated(const server::ModerationRecord &record) override;
    // "for 10 minutes", "for 1 hour", "until the room closes".
    static std::string lengthText(std::optional<std::chrono::seconds> length);
    // "error: connection 3 ("Ann" from 192.168.0.9): <text>"
    void connectionError(std::uint64_t connection, const std::string &nickname,
                         const std::string &address, const std::string &text) override;
    // A connection has ended, told once for every connection however it ended.
    // `nickname` (Big5, empty when it never joined) and `address` (dotted) are
    // as the server knew them; the line ends with endText(ending). Not logged
    // again for a connection whose end was logged already, by its leave or its
    // cut at the stop.
    void ended(std::uint64_t connection, const std::string &nickname, const std::string &address,
               const net::Ending &ending) override;
    // How a connection ended in plain ASCII words: "left", "closed by the
    // peer", "failed: Connection reset by peer (104)", "cut: stopped reading
    // (more than 1048576 bytes unsent)".
    static std::string endText(const net::Ending &ending);
    // A connection is cut at the stop with `unsent` bytes that never left.
    void cutAtClose(std::uint64_t connection, const std::string &nickname,
                    const std::string &address, std::int64_t unsent) override;

    void report(const std::string &text) override;
    void inform(const std::string &text) override;

    // The room on the LAN: announced under `name` (UTF-8) on `interfaces`,
    // renamed after a conflict, or not announced and why.
    void announced(const std::string &name, const std::vector<std::string> &interfaces);
    void renamed(const std::string &name);
    void notAnnounced(const std::string &reason);

    // The control socket: where it listens, why there is none, a peer refused.
    void controlListening(const std::string &path);
    void controlUnavailable(const std::string &path, const std::string &reason);
    void controlRefused(unsigned peerUid);

    void stopping(std::string_view signalName, int connections);
    void stopped(int cut);
    // From here on nothing is written, whatever is still reported.
    void close() { m_closed = true; }

    // Big5 bytes as UTF-8, control characters as \xNN.
    static std::string fromWire(const std::string &bytes);

private:
    // "connection 3 (Ann from 192.168.0.9)"
    static std::string who(std::uint64_t connection, const std::string &nickname,
                           const std::string &address);
    void write(std::string_view event);
    void event(std::string_view text)
    {
        if (!m_quiet)
            write(text);
    }

    bool m_quiet;
    int m_fd;
    bool m_closed = false;
    // Connections whose end is logged already; each leaves the set when its
    // end comes.
    std::unordered_set<std::uint64_t> m_told;
};

} // namespace headless
