#include "ChatClient.h"

#include "Extension.h"
#include "ListChanges.h"
#include "ModerationTexts.h"
#include "OnlineList.h"
#include "Texts.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace client {

ChatClient::ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report)
    : m_socket(socket), m_view(view), m_report(report)
{
}

bool ChatClient::send(const std::string &message)
{
    net::Connection *connection = m_socket.Socket();
    return connection && connection->send(message);
}

std::string connectFailureReason(int code)
{
    switch (net::connectFailureOf(code)) {
    case net::ConnectFailure::EmptyAddress:
        return std::string(protocol::kReasonNoAddress);
    case net::ConnectFailure::BadAddress:
        return std::string(protocol::kReasonBadAddress);
    case net::ConnectFailure::Refused:
        return std::string(protocol::kReasonRefused);
    case net::ConnectFailure::Unreachable:
        return std::string(protocol::kReasonUnreachable);
    case net::ConnectFailure::TimedOut:
        return std::string(protocol::kReasonTimedOut);
    case net::ConnectFailure::NotPermitted:
        return std::string(protocol::kReasonNotPermitted);
    case net::ConnectFailure::CertificateRefused:
        return std::string(protocol::kReasonCertificateRefused);
    case net::ConnectFailure::TlsFailed:
        return std::string(protocol::kReasonTlsFailed);
    case net::ConnectFailure::Other:
        break;
    }
    return std::string(protocol::kReasonOther) + std::to_string(code);
}

std::string connectFailureNotice(int code)
{
    return std::string(protocol::kCannotConnect) + '\n' + connectFailureReason(code);
}

void ChatClient::ClientSocket1Connect(net::Connection *connection, std::string_view nickname)
{
    m_lost = false;
    const std::string join = protocol::joinMessage(nickname);
    // As the server records it: the receiver's trimming takes blanks after it.
    const protocol::Fields fields = protocol::splitMessages(join).front();
    m_nickname = fields.size() > 1 ? fields[1] : std::string();
    m_lastList.reset();
    m_refused = false;
    m_refusal = Refusal::None;
    m_refusalText.clear();
    m_roomClosed = false;
    m_historyMayFollow = false;
    m_historyLeft = 0;
    m_history.clear();
    m_removed = false;
    m_view.endDialog();
    m_numberedLeft = 0;
    m_missedLeft = 0;
    m_missed.clear();
    // Back in the room it was in, over TLS: the server is told the last line
    // it had, and sends what was said since, each line once. Another room's
    // numbers mean nothing here.
    if (m_takeHistory)
        m_lastLine.reset();
    else if (connection->secure() && m_lastLine)
        connection->send(protocol::resumeMessage(*m_lastLine));
    connection->send(join);
}

void ChatClient::ClientSocket1Read(net::Connection *readable)
{
    const QPointer<net::Connection> connection(readable);
    std::vector<protocol::Fields> messages;
    const bool withinLimit = readable->receiveMessages(messages);
    for (const protocol::Fields &message : messages)
        protocol::guarded(&m_report, [&] { handleMessage(message); });
    if (!withinLimit && connection)
        connection->fail(net::ErrorEvent::Receive, EMSGSIZE);
}

void ChatClient::handleMessage(const protocol::Fields &fields)
{
    const bool historyMayFollow = std::exchange(m_historyMayFollow, false);
    // Only the very last message before the end tells a removal: the server
    // closes the connection right after that line.
    m_removed = false;
    switch (protocol::messageCode(fields)) {
    case protocol::kOnlineList: {
        m_view.clearList();
        // An empty list loses its only field on the way (the trimming takes the
        // CR before the ESC): it is an empty room, not a malformed message. A
        // server sends one to a connection that has not joined (yet) whenever
        // nobody in the room has, so it must not raise an error box there.
        if (fields.size() < 2) {
            m_view.setList({});
            return;
        }
        std::vector<std::string> items = protocol::readOnlineList(fields[1]);
        m_view.setList(items);
        noticeChanges(std::move(items));
        return;
    }
    case protocol::kRefusal:
        // Inside TLS only: the server refused us (a wrong password) and
        // closes; its text says why.
        m_refused = true;
        m_refusal = protocol::field(fields, 1) == protocol::kRefusedForPassword ? Refusal::Password
                                                                                : Refusal::Nickname;
        m_refusalText = protocol::singleLine(protocol::field(fields, 2));
        m_view.appendLine(m_refusalText);
        return;
    case protocol::kLineNumbers: {
        const auto first = protocol::numberField(fields, 1);
        const auto count = protocol::numberField(fields, 2);
        if (first && count) {
            m_nextLine = *first;
            m_numberedLeft = *count;
        }
        return;
    }
    case protocol::kResumed: {
        const auto first = protocol::numberField(fields, 1);
        const auto count = protocol::numberField(fields, 2);
        const auto lost = protocol::numberField(fields, 3);
        if (!first || !count || !lost)
            return;
        m_nextLine = *first;
        m_numberedLeft = *count;
        m_missedLeft = *count;
        m_missedLost = *lost;
        m_missed.clear();
        if (m_missedLeft == 0)
            showMissed();
        return;
    }
    case protocol::kPlainCount: {
        // A count that is no plain number is no count: it is left out.
        const std::string &count = protocol::field(fields, 1);
        if (!count.empty() && count.size() <= 9 &&
            count.find_first_not_of("0123456789") == std::string::npos)
            m_view.setPlainCount(std::stoul(count));
        return;
    }
    case protocol::kChatLine: {
        const std::string &said = protocol::field(fields, 1);
        // One message, one transcript line, whatever the server let through:
        // a line break inside it could make a line that reads as someone else's.
        std::string line = protocol::singleLine(said);
        if (m_numberedLeft > 0 && numberLine(line))
            return;
        if (!m_lastList)
            noteRefusal(said);
        if (m_lastList && protocol::removesParticipant(said, m_nickname))
            m_removed = true;
        if (said == protocol::kRoomClosedLine)
            m_roomClosed = true;
        if (takeHistory(line, historyMayFollow))
            return;
        m_view.appendLine(line);
        return;
    }
    default:
        return;
    }
}

void ChatClient::noticeChanges(std::vector<std::string> items)
{
    if (!m_lastList) {
        // A list can come before this join has been handled (another's join or
        // a socket error broadcasts to every connection): it is no baseline,
        // or the join itself would read as an arrival.
        const bool listed =
            std::any_of(items.begin(), items.end(), [this](const std::string &item) {
                return protocol::nicknameOf(item) == m_nickname;
            });
        if (listed) {
            m_lastList = std::move(items);
            m_view.joined();
            m_historyMayFollow = true;
        }
        return;
    }
    // Nicknames keep their bytes in the list; in a notice they must not break
    // the line either.
    const ListChanges changes = listChanges(*m_lastList, items);
    for (const std::string &item : changes.departed)
        m_view.appendNotice(protocol::leftNotice(protocol::singleLine(protocol::nicknameOf(item))));
    for (const std::string &item : changes.arrived)
        m_view.appendNotice(
            protocol::enteredNotice(protocol::singleLine(protocol::nicknameOf(item))));
    m_lastList = std::move(items);
}

bool ChatClient::numberLine(const std::string &line)
{
    // The lines said while away can come after some said since: the newest
    // number counts.
    m_lastLine = std::max(m_lastLine.value_or(0), m_nextLine++);
    --m_numberedLeft;
    if (m_missedLeft == 0)
        return false;
    m_missed.push_back(line);
    if (--m_missedLeft == 0)
        showMissed();
    return true;
}

void ChatClient::showMissed()
{
    // Nothing was missed and nothing lost: nothing to say.
    if (m_missed.empty() && m_missedLost == 0)
        return;
    const std::string count = protocol::missedCountText(static_cast<long long>(m_missed.size()),
                                                        static_cast<long long>(m_missedLost));
    m_view.appendHistory(count, std::exchange(m_missed, {}));
}

void ChatClient::noteRefusal(const std::string &said)
{
    Refusal why = Refusal::None;
    if (said == protocol::nicknameTakenText(m_nickname))
        why = Refusal::Nickname;
    // A room that takes no plain connection says why in a chat line and
    // closes: the end that follows is that refusal, not a lost connection.
    else if (said == protocol::kPlainRefused || said == protocol::kPlainRefusedForPassword)
        why = Refusal::PlainRefused;
    // A banned address or a locked room is turned away the same way.
    else if (said.starts_with(protocol::kAddressBanned) || said == protocol::kRoomLocked)
        why = Refusal::TurnedAway;
    if (why == Refusal::None)
        return;
    m_refused = true;
    m_refusal = why;
    m_refusalText = said;
}

bool ChatClient::takeHistory(std::string &line, bool mayStart)
{
    // The server sends the count line and the lines it counts together, right
    // after the first list with this join: nothing comes between them.
    if (m_historyLeft == 0) {
        if (!mayStart)
            return false;
        const long long count = protocol::historyCountOf(line);
        if (count == 0)
            return false;
        m_historyLeft = count;
        m_historyCount = std::move(line);
        m_history.clear();
        return true;
    }
    m_history.push_back(std::move(line));
    if (--m_historyLeft == 0 && m_takeHistory)
        m_view.appendHistory(m_historyCount, std::exchange(m_history, {}));
    return true;
}

void ChatClient::ClientSocket1Disconnect(net::Connection *)
{
    m_historyLeft = 0;
    m_history.clear();
    m_lastList.reset();
    m_lost = true;
    m_view.appendNotice(std::string(protocol::kConnectionLost));
    m_view.clearList();
    if (std::exchange(m_removed, false))
        m_view.removedByHost();
    m_view.connectionLost();
    // The dialog, which comes back with what it held, says why.
    if (std::exchange(m_refused, false))
        m_view.attemptFailed(m_refusalText.empty() ? protocol::nicknameTakenText(m_nickname)
                                                   : m_refusalText);
    // Told: what comes next is another attempt's.
    m_refusal = Refusal::None;
}

void ChatClient::ClientSocket1Error(net::Connection *, net::ErrorEvent event, int &code)
{
    const int failure = std::exchange(code, 0);
    // Connect: the attempt failed; Lookup: it could not even start (no address).
    if (event == net::ErrorEvent::Connect || event == net::ErrorEvent::Lookup)
        m_view.attemptFailed(connectFailureNotice(failure));
}

bool ChatClient::say(std::string_view speaker, std::string_view text)
{
    if (protocol::isBlank(text))
        return false;
    if (!m_socket.Connected()) {
        m_view.appendNotice(std::string(m_lost ? protocol::kLostNotSent : protocol::kNotSent));
        return false;
    }
    send(protocol::sayMessage(speaker, text));
    return true;
}

void ChatClient::leave()
{
    if (!m_socket.Connected())
        return;
    send(protocol::leaveMessage());
    m_socket.Socket()->flush(kLeaveFlushMs);
}

void ChatClient::leaveRoom()
{
    leave();
    m_socket.Close();
    m_lastList.reset();
    m_refused = false;
    m_removed = false;
    m_refusal = Refusal::None;
    m_refusalText.clear();
    m_lost = false;
    m_view.clearList();
}

} // namespace client
