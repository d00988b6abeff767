#pragma once

// The participant's side of the chat: join on connect, say, leave on close, and
// the server's online lists and chat lines applied to the window. The window is
// reached only through ClientView, so all of this runs without widgets.

#include "ClientSocket.h"
#include "ErrorReport.h"
#include "Protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// What the client changes on the window. Texts are Big5 bytes.
class ClientView {
public:
    virtual ~ClientView() = default;
    // A chat line from the server, already one line: no byte below 0x20.
    virtual void appendLine(const std::string &line) = 0;
    // A notice of this program's own, never sent.
    virtual void appendNotice(const std::string &notice) = 0;
    virtual void clearList() = 0;
    virtual void setList(const std::vector<std::string> &items) = 0;
    // Ends the connection dialog if it is still up.
    virtual void endDialog() = 0;
    // An attempt to connect failed; `notice` is the box text that says why.
    virtual void attemptFailed(const std::string &notice) = 0;
    // The connection to the server was lost; the notice is shown and the list
    // emptied already.
    virtual void connectionLost() = 0;
    // The server listed this connection's join for the first time: the
    // participant is in the room.
    virtual void joined() = 0;
    // The last lines said before the join, as the server keeps them: its line
    // that counts them, then each with its time in front.
    virtual void appendHistory(const std::string &countLine,
                               const std::vector<std::string> &lines) = 0;
    // The end about to be told (connectionLost) is the host's sending this
    // participant out, by a kick or a ban: nothing to join again at once.
    virtual void removedByHost() {}
    // Inside TLS only: how many in the latest list are on plain connections
    // (after each list). A view that does not show it ignores it.
    virtual void setPlainCount(std::size_t) {}
};

// Why an attempt with this error code failed, in the user's terms.
std::string connectFailureReason(int code);
// "無法連線到SERVER端" with the reason on a second line.
std::string connectFailureNotice(int code);

// Thread: the window's (the main thread), beside the client socket it handles.
class ChatClient {
public:
    // How long leaving may wait for the leave message to go out.
    static constexpr int kLeaveFlushMs = 1000;

    // Keeps its references only: whoever owns the socket binds its events to
    // the handlers below.
    ChatClient(net::TClientSocket &socket, ClientView &view, protocol::ErrorReport &report);

    // The socket's connect event: ends the dialog and joins under `nickname`.
    // Until an online list shows that join, lists are shown without notices of
    // who came and went: the first list with this participant in it says who is
    // there, not who arrived.
    void ClientSocket1Connect(net::Connection *connection, std::string_view nickname);
    // The socket's read event.
    void ClientSocket1Read(net::Connection *connection);
    // The socket's disconnect event: the server's end went away. The list is
    // emptied: nobody in it can be reached through this program any more. A
    // join the server refused because another participant holds the nickname
    // is told as a failed attempt too, with the server's words, and so is one
    // refused for a banned address or a locked room. An end that follows the
    // host's line sending this participant out is told as a removal
    // (ClientView::removedByHost) before the loss.
    void ClientSocket1Disconnect(net::Connection *connection);
    // The socket's error event. Every error of the client's socket is handled
    // here, and its code cleared so that none becomes an error box: a failed
    // attempt to connect is told to the view with its reason; a connection
    // that was up and failed ends as a lost one (the disconnect event follows).
    void ClientSocket1Error(net::Connection *connection, net::ErrorEvent event, int &code);

    // The server said the room was closed ("[站長]：聊天室已關閉") before this
    // connection ended: its host closed it, the network did not fail.
    bool roomClosed() const { return m_roomClosed; }
    // The server refused this connection's join (told before the end).
    bool joinRefused() const { return m_refused; }
    // Why, while the end is told (the view's connectionLost and
    // attemptFailed): the nickname was taken, the password was wrong or
    // missing (inside TLS), the room takes no plain connection, or it turned
    // this address away (a ban) or everyone new (the lock).
    enum class Refusal { None, Nickname, Password, PlainRefused, TurnedAway };
    Refusal refusal() const { return m_refusal; }

    // Whether the next joins show the lines the server sends of what was said
    // before (true unless set): a rejoin of the same room after a loss does
    // not, since it cannot tell the lines already shown from the others.
    void setTakeHistory(bool take) { m_takeHistory = take; }

    // Sends `text` under `speaker`. False when nothing was sent, and the caller
    // keeps the text: a blank text (only bytes <= 0x20, which the server's
    // trimming would leave empty) is nothing to say and goes without a word;
    // when not connected the view shows a notice (saying whether the connection
    // was lost or never made).
    bool say(std::string_view speaker, std::string_view text);
    // Sends the leave if connected and waits, bounded, until it has been written.
    void leave();
    // Leaves the room for another: the leave goes out as leave() sends it, the
    // connection is closed, and the list emptied. Not a lost connection: a
    // line typed afterwards is one not sent yet.
    void leaveRoom();

private:
    void handleMessage(const protocol::Fields &fields);
    // A notice for each participant who came or went since the last list, and
    // that list kept for the next.
    void noticeChanges(std::vector<std::string> items);
    // A line of the server's, before any list shows this join, that turns
    // the join away (a taken nickname, a room that takes no plain connection,
    // a banned address, a locked room): the end that follows is that refusal.
    void noteRefusal(const std::string &said);
    // A chat line that belongs to the lines of before the join (its count
    // line, when `mayStart`, or one it counts) is taken here, moved from
    // `line`: true.
    bool takeHistory(std::string &line, bool mayStart);
    // A chat line inside TLS: numbered when a batch announced it; taken here
    // (true) when it is one of the lines said while this program was away.
    bool numberLine(const std::string &line);
    void showMissed();
    bool send(const std::string &message);

    net::TClientSocket &m_socket;
    ClientView &m_view;
    protocol::ErrorReport &m_report;
    // The nickname of this connection's join.
    std::string m_nickname;
    // The latest online list since this connection's join was first listed.
    std::optional<std::vector<std::string>> m_lastList;
    // The server said, before any list showed this join, that another
    // participant holds the nickname: the end that follows is that refusal.
    bool m_refused = false;
    Refusal m_refusal = Refusal::None;
    // What the dialog is told of the refusal (Big5).
    std::string m_refusalText;
    // The connection was lost, and no new one has been made since.
    bool m_lost = false;
    bool m_takeHistory = true;
    // Inside TLS, the number of the last chat line this room sent us, as the
    // server numbers them (7004), and the numbers of the lines still to come
    // of the batch under way.
    std::optional<std::uint64_t> m_lastLine;
    std::uint64_t m_nextLine = 0;
    std::uint64_t m_numberedLeft = 0;
    // The lines said while this program was away (7006): how many still to
    // come, how many the room no longer had, and those come so far.
    std::uint64_t m_missedLeft = 0;
    std::uint64_t m_missedLost = 0;
    std::vector<std::string> m_missed;
    bool m_roomClosed = false;
    // The first list with this join has just come: a count line may follow.
    bool m_historyMayFollow = false;
    // Lines of the history still to come, and those come so far.
    long long m_historyLeft = 0;
    std::string m_historyCount;
    std::vector<std::string> m_history;
    // The last message was the host's line that sends this participant out:
    // the end that follows it is that removal.
    bool m_removed = false;
};

} // namespace client
