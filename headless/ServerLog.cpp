/*
 * Writes the server's log to a file descriptor, one stamped line per event. The calls build their
 * sentence with helpers that name a connection, make received text printable or put a reason in
 * words, then pass it to event, or straight to write, which does not look at m_quiet. The calls
 * about one connection share m_told: a line that already tells of its end puts its number there,
 * and ended takes it out again and stays silent. Such a call must therefore come before ended for
 * the same connection.
 */
#include "ServerLog.h"

#include "WireText.h"

#include <QDateTime>
#include <QString>

#include <cerrno>
#include <unistd.h>

namespace headless {

ServerLog::ServerLog(bool quiet, int fd) : m_quiet(quiet), m_fd(fd) {}

// Makes text that came from outside fit for one log line: it is decoded first, then its control
// characters are spelled out, so a line feed in a nickname shows as \x0a and cannot start a new
// line.
std::string ServerLog::fromWire(const std::string &bytes)
{
    const QString decoded = text::fromWire(bytes);
    QString shown;
    shown.reserve(decoded.size());
    for (const QChar c : decoded) {
        const char16_t code = c.unicode();
        // The ranges are the control characters below the space, then DEL and the block after it
        // up to 0x9F. The code is padded to two hex digits, so a tab gives \x09 and not \x9.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            shown += QStringLiteral("\\x%1").arg(static_cast<unsigned>(code), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown.toStdString();
}

std::string ServerLog::who(std::uint64_t connection, const std::string &nickname,
                           const std::string &address)
{
    std::string text = "connection " + std::to_string(connection);
    if (nickname.empty() && address.empty())
        return text;
    text += " (";
    if (!nickname.empty())
        text += '"' + fromWire(nickname) + '"' + (address.empty() ? "" : " ");
    if (!address.empty())
        text += "from " + address;
    return text + ')';
}

void ServerLog::listening(std::uint16_t port, const std::vector<std::string> &addresses,
                          const std::string &fingerprint)
{
    std::string text = "listening on port " + std::to_string(port) + " on every interface; ";
    if (addresses.empty()) {
        text += "this machine's address is unknown";
    } else {
        text += "join at ";
        for (std::size_t i = 0; i < addresses.size(); ++i)
            text += (i == 0 ? "" : " or ") + addresses[i];
        text += ", port " + std::to_string(port);
    }
    if (!fingerprint.empty())
        text += "; TLS certificate " + fingerprint;
    write(text);
}

void ServerLog::announced(const std::string &name, const std::vector<std::string> &interfaces)
{
    std::string text = "announced on the LAN as \"" + name + "\" on ";
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        text += (i == 0 ? "" : ", ") + interfaces[i];
    event(text);
}

void ServerLog::renamed(const std::string &name)
{
    event("another room on the LAN has that name: announcing as \"" + name + "\"");
}

void ServerLog::notAnnounced(const std::string &reason)
{
    event("not announced on the LAN: " + reason);
}

void ServerLog::controlListening(const std::string &path)
{
    event("control socket at " + path + " (lanchat-server ctl)");
}

// The path may be empty, as when there is no runtime folder to put the socket in; the line then
// gives the reason alone.
void ServerLog::controlUnavailable(const std::string &path, const std::string &reason)
{
    event("no control socket" + (path.empty() ? std::string() : " at " + path) + ": " + reason);
}

void ServerLog::controlRefused(unsigned peerUid)
{
    write("control socket: refused a peer of user " + std::to_string(peerUid) +
          ", neither the server's own user nor root");
}

void ServerLog::joined(const server::TClientTable &record)
{
    event("join: " + who(record.SocketHandle, record.UserName, record.FromAddr));
}

// Each case returns by itself and there is no default, so a compiler that checks switches over
// enums can point out a new Refusal that has no text here.
void ServerLog::joinRefused(std::uint64_t connection, const std::string &nickname,
                            const std::string &address, Refusal why)
{
    switch (why) {
    case Refusal::HostMark:
        event("join refused: " + who(connection, nickname, address) +
              ": that nickname is kept for a host, and this room has none");
        return;
    case Refusal::TooLong:
        event("join refused: " + who(connection, nickname, address) +
              ": the nickname is longer than " +
              std::to_string(server::ChatServer::kMaxNicknameBytes) + " bytes");
        return;
    case Refusal::FromMark:
        event("join refused: " + who(connection, nickname, address) +
              ": a nickname may not hold the online list's separator");
        return;
    case Refusal::Taken:
        event("join refused: " + who(connection, nickname, address) +
              ": a participant at another address holds that nickname");
        return;
    case Refusal::Banned:
        // Without "join" in front, unlike the other cases: what is turned away is the address, not
        // a nickname or a request to enter.
        event("refused: " + who(connection, nickname, address) + ": the address is banned");
        return;
    case Refusal::Locked:
        event("join refused: " + who(connection, nickname, address) + ": the room is locked");
        return;
    }
}

// A missing length means a ban without an end. Whole hours are told as hours and the rest as
// minutes: 7200 seconds give "for 2 hours", 5400 give "for 90 minutes".
std::string ServerLog::lengthText(std::optional<std::chrono::seconds> length)
{
    if (!length)
        return "until the room closes";
    const long long seconds = length->count();
    if (seconds % 3600 == 0)
        return "for " + std::to_string(seconds / 3600) + (seconds == 3600 ? " hour" : " hours");
    // Rounded up, so that a short ban is not told as 0 minutes: 90 seconds make (90 + 59) / 60 =
    // 2, and 60 make 119 / 60 = 1.
    const long long minutes = (seconds + 59) / 60;
    return "for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The reason is written for a kick and a ban only; the other orders leave it out.
void ServerLog::moderated(const server::ModerationRecord &record)
{
    using Order = server::ModerationRecord::Order;
    const std::string reason = record.reason.empty()
                                   ? std::string(", no reason given")
                                   : ", reason \"" + fromWire(record.reason) + '"';
    std::string target = who(record.connection, record.nickname, record.address);
    // Number 0 stands for no connection, so the order is told by its address, with the nickname if
    // one is known, rather than as "connection 0".
    if (record.connection == 0)
        target =
            record.address +
            (record.nickname.empty() ? std::string() : " (\"" + fromWire(record.nickname) + "\")");
    // Logged when quiet too: an order given to the room is no everyday event.
    switch (record.order) {
    case Order::Kick:
        write("kick: " + target + reason);
        return;
    case Order::Ban:
        write("ban: " + record.address + ' ' + lengthText(record.length) +
              (record.connection != 0
                   ? ", " + who(record.connection, record.nickname, record.address)
               : record.nickname.empty() ? std::string()
                                         : " (\"" + fromWire(record.nickname) + "\")") +
              reason);
        return;
    case Order::Unban:
        write("unban: " + record.address);
        return;
    case Order::Mute:
        write("mute: " + target);
        return;
    case Order::Unmute:
        write("unmute: " + target);
        return;
    case Order::Lock:
        write("room locked: joins are refused");
        return;
    case Order::Unlock:
        write("room unlocked");
        return;
    }
}

void ServerLog::tookOver(const server::TClientTable &record, std::uint64_t old)
{
    // This line already tells why the old connection closes, so ended is to skip it. The new
    // connection's number is not noted, and its own end is still logged.
    m_told.insert(old);
    event(who(old, record.UserName, record.FromAddr) + " closed: connection " +
          std::to_string(record.SocketHandle) + " from the same address takes its nickname over");
}

// Written whatever m_quiet says, since it is an error. The text is escaped like a nickname, so it
// cannot break the line either.
void ServerLog::connectionError(std::uint64_t connection, const std::string &nickname,
                                const std::string &address, const std::string &text)
{
    write("error: " + who(connection, nickname, address) + ": " + fromWire(text));
}

void ServerLog::left(std::uint64_t connection, const std::string &nickname,
                     const std::string &address)
{
    // Keeps the close that follows a leave from being logged as a second end of the same
    // connection.
    m_told.insert(connection);
    event("leave: " + who(connection, nickname, address));
}

void ServerLog::ended(std::uint64_t connection, const std::string &nickname,
                      const std::string &address, const net::Ending &ending)
{
    // Erasing both asks and forgets: the number leaves the set as soon as its end has been passed
    // over, so the set does not grow with the connections that come and go.
    if (m_told.erase(connection) > 0)
        return;
    event(who(connection, nickname, address) + ' ' + endText(ending));
}

// Gives the words that follow the connection's name in ended. Where a limit cut the connection,
// the figure comes from the ending itself, so the log shows the limit that applied to it.
std::string ServerLog::endText(const net::Ending &ending)
{
    using net::EndReason;
    switch (ending.reason) {
    case EndReason::Open:
        return "open";
    case EndReason::Left:
        return "left";
    case EndReason::PeerClosed:
        return "closed by the peer";
    case EndReason::Failed:
        // The number is kept beside its description so that the exact error can still be looked
        // up.
        return "failed: " + net::describe(ending.code) + " (" + std::to_string(ending.code) + ")";
    case EndReason::UnsentCap:
        return "cut: stopped reading (more than " + std::to_string(ending.limits.maxUnsentBytes) +
               " bytes unsent)";
    case EndReason::Stalled:
        return "cut: stopped reading (took nothing for " +
               std::to_string(ending.limits.stallTimeout.count()) + " ms)";
    case EndReason::ReceiveLimit:
        return "cut: more than " + std::to_string(ending.receiveLimit) +
               " bytes without an end of message";
    case EndReason::Flood:
        return "cut: flood of malformed messages";
    case EndReason::Closed:
        return "closed by the server";
    // EKEYREJECTED gets words of its own, as here it stands for a refused certificate; other codes
    // are described as for a failed connection.
    case EndReason::Handshake:
        return "failed: TLS handshake: " +
               (ending.code == EKEYREJECTED ? std::string("certificate refused")
                                            : net::describe(ending.code)) +
               " (" + std::to_string(ending.code) + ")";
    case EndReason::PlainRefused:
        return "refused: a plain connection, and this room takes TLS only";
    case EndReason::Refused:
        // Only the password's code is told apart; any other code under this reason reads as a
        // missing hello.
        return "refused: " + std::string(ending.code == net::kRefusedPassword
                                              ? "wrong or missing password"
                                              : "no hello inside TLS");
    }
    // Reached only by a value outside the cases above; it gives the function a result on every
    // path.
    return "ended";
}

// For a connection dropped at the stop before all its data went out; noting it in m_told keeps
// ended from adding another line for it.
void ServerLog::cutAtClose(std::uint64_t connection, const std::string &nickname,
                           const std::string &address, std::int64_t unsent)
{
    m_told.insert(connection);
    event(who(connection, nickname, address) + " cut at the stop with " + std::to_string(unsent) +
          " bytes unsent");
}

// Differs from inform in its way out as well as its first word: errors go straight to write,
// notices through event.
void ServerLog::report(const std::string &text) { write("error: " + fromWire(text)); }

void ServerLog::inform(const std::string &text) { event("notice: " + fromWire(text)); }

void ServerLog::stopping(std::string_view signalName, int connections)
{
    event("stopping on " + std::string(signalName) + ": no new connections; closing " +
          std::to_string(connections) + (connections == 1 ? " connection" : " connections"));
}

// `cut` counts the connections closed with data unsent; at 0 the line is the single word
// "stopped".
void ServerLog::stopped(int cut)
{
    std::string text = "stopped";
    if (cut > 0)
        text += "; " + std::to_string(cut) + (cut == 1 ? " connection was" : " connections were") +
                " cut with bytes still unsent";
    event(text);
}

// The last step of every line. It adds the local time to the millisecond, a space and the line
// feed, and reports no failure to its caller.
void ServerLog::write(std::string_view event)
{
    // Once m_closed is set, later lines are dropped without touching the descriptor.
    if (m_closed)
        return;
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    std::string line;
    // The 2 is for the space and the line feed, so the line is built without growing its buffer.
    line.reserve(static_cast<std::size_t>(stamp.size()) + event.size() + 2);
    line.append(stamp.constData(), static_cast<std::size_t>(stamp.size()));
    line += ' ';
    line += event;
    line += '\n';
    // One write per line, so that lines never interleave; a log that cannot be
    // written (a closed pipe) is dropped rather than stopping the room.
    std::size_t done = 0;
    // Normally one turn. When the system takes only part of the line, the next turn goes on from
    // `done`: after 30 of 80 bytes, the remaining 50 are offered.
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        // A signal that arrives before anything was written is no failure, and the same bytes are
        // tried again. This matters as the server is stopped by signals.
        if (n < 0 && errno == EINTR)
            continue;
        // Any other error, or a write that takes nothing, gives up the rest of the line; going on
        // could loop forever.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace headless
