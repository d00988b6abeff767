#pragma once

// The chat's fixed texts in Big5: wire texts go out and come in byte for byte;
// local notices are Big5 bytes the client shows in the transcript or a box
// and never sends; error texts are built around what went wrong. Nothing else
// in the program spells these.
//
// The other homes of texts: ModerationTexts.h beside this one (keeping order
// in a room, on the wire); in the window, ui/Captions.h (the window's own
// words: captions, menu entries, box texts, its notices, as QString),
// ui/LanTexts.h (the LAN) and ui/PrivateRoom.h (fingerprints, pins,
// passwords).

#include <string>
#include <string_view>

namespace protocol {

// Wire texts.

// "[站長]:" — the speaker of every line the host sends.
inline constexpr std::string_view kHostSpeaker = "\x5B\xAF\xB8\xAA\xF8\x5D\x3A";
// "[站長]" — the host text without its colon: a nickname that begins with it is
// reserved for the host, so that no one else's line can read as the host's.
inline constexpr std::string_view kHostMarker = kHostSpeaker.substr(0, kHostSpeaker.size() - 1);
// "說: " — between the speaker and the line in a relayed chat line.
inline constexpr std::string_view kSaid = "\xBB\xA1\x3A\x20";
// "  來自:" — between a nickname and its address in an online-list item.
inline constexpr std::string_view kFrom = "\x20\x20\xA8\xD3\xA6\xDB\x3A";

// Local notices.

// "無法連線到SERVER端": an attempt to connect failed; the box shows it with
// the reason on a second line.
inline constexpr std::string_view kCannotConnect =
    "\xB5\x4C\xAA\x6B\xB3\x73\xBD\x75\xA8\xEC\x53\x45\x52\x56\x45\x52\xBA\xDD";

// The reasons for a failed attempt, one for each cause the user can act on.
// "沒有輸入IP位址": nothing was typed as the address.
inline constexpr std::string_view kReasonNoAddress =
    "\xA8\x53\xA6\xB3\xBF\xE9\xA4\x4A" "IP" "\xA6\xEC\xA7\x7D";
// "IP位址格式不正確": the address is not four decimal numbers joined by dots.
inline constexpr std::string_view kReasonBadAddress =
    "IP" "\xA6\xEC\xA7\x7D\xAE\xE6\xA6\xA1\xA4\xA3\xA5\xBF\xBD\x54";
// "SERVER端的憑證未被接受": TLS, and the server's certificate was not the
// one pinned for it (or the user refused it).
inline constexpr std::string_view kReasonCertificateRefused =
    "SERVER" "\xba\xdd\xaa\xba\xbe\xcc\xc3\xd2\xa5\xbc\xb3\x51\xb1\xb5\xa8\xfc";
// "加密連線失敗": the TLS handshake failed: what answers is not this program.
inline constexpr std::string_view kReasonTlsFailed = "\xa5\x5b\xb1\x4b\xb3\x73\xbd\x75\xa5\xa2\xb1\xd1";
// "連線被拒絕": the machine answered, but no chat room listens on that port.
inline constexpr std::string_view kReasonRefused = "\xB3\x73\xBD\x75\xB3\x51\xA9\xDA\xB5\xB4";
// "無法到達該位址": no way to that address from here.
inline constexpr std::string_view kReasonUnreachable =
    "\xB5\x4C\xAA\x6B\xA8\xEC\xB9\x46\xB8\xD3\xA6\xEC\xA7\x7D";
// "等候逾時": nothing answered in time.
inline constexpr std::string_view kReasonTimedOut = "\xB5\xA5\xAD\xD4\xB9\x4F\xAE\xC9";
// "連線不被允許": this machine's own rules (a firewall) refused the attempt.
inline constexpr std::string_view kReasonNotPermitted =
    "\xB3\x73\xBD\x75\xA4\xA3\xB3\x51\xA4\xB9\xB3\x5C";
// "連線失敗，錯誤碼 ": any other failure, followed by the system's error number.
inline constexpr std::string_view kReasonOther =
    "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1\xA1\x41\xBF\xF9\xBB\x7E\xBD\x58\x20";
// "找不到電腦名稱「<name>」": a host name typed as the address that the
// system's resolver does not know.
inline std::string nameNotFoundReason(std::string_view name)
{
    std::string text = "\xA7\xE4\xA4\xA3\xA8\xEC\xB9\x71\xB8\xA3\xA6\x57\xBA\xD9\xA1\x75";
    text.append(name);
    text.append("\xA1\x76");
    return text;
}
// "（<name>：<address>）": after the reason an attempt failed, when the address
// tried is what a name typed in the box gave.
inline std::string triedAddressNote(std::string_view name, std::string_view address)
{
    std::string text = "\xA1\x5D";
    text.append(name);
    text.append("\xA1\x47");
    text.append(address);
    text.append("\xA1\x5E");
    return text;
}

// "已連線到 ": before the room a join has reached, named as the LAN knows it or
// as it was typed, with its address and port.
inline constexpr std::string_view kConnectedTo = "\xA4\x77\xB3\x73\xBD\x75\xA8\xEC\x20";
// "已離開 ": before the room the user chose to leave for another.
inline constexpr std::string_view kLeftRoom = "\xA4\x77\xC2\xF7\xB6\x7D\x20";

// "聊天室已開啟：請連線到 <address> PORT <port>": the host's first line, telling
// where the others join; with several addresses, they are joined by " 或 ".
inline constexpr std::string_view kRoomOpen =
    "\xB2\xE1\xA4\xD1\xAB\xC7\xA4\x77\xB6\x7D\xB1\xD2\xA1\x47\xBD\xD0\xB3\x73\xBD\x75\xA8\xEC\x20";
inline constexpr std::string_view kRoomOpenOr = "\x20\xA9\xCE\x20";
inline constexpr std::string_view kRoomOpenPort = " PORT ";

// "無法開啟聊天室：" — before why host mode could not open its room; the
// system's own words follow on a second line.
inline constexpr std::string_view kCannotOpenRoom =
    "\xB5\x4C\xAA\x6B\xB6\x7D\xB1\xD2\xB2\xE1\xA4\xD1\xAB\xC7\xA1\x47";
// "PORT <port> 已被其他程式使用": another program listens on that port.
inline std::string portBusyReason(int port)
{
    return "PORT " + std::to_string(port) +
           "\x20\xA4\x77\xB3\x51\xA8\xE4\xA5\x4C\xB5\x7B\xA6\xA1\xA8\xCF\xA5\xCE";
}
// "PORT <port> 需要系統管理員權限才能使用": a port below 1024 without the right.
inline std::string portPrivilegedReason(int port)
{
    return "PORT " + std::to_string(port) +
           "\x20\xBB\xDD\xAD\x6E\xA8\x74\xB2\xCE\xBA\xDE\xB2\x7A\xAD\xFB\xC5\x76\xAD\xAD"
           "\xA4\x7E\xAF\xE0\xA8\xCF\xA5\xCE";
}
// "PORT <port> 無法使用": any other reason the system gives.
inline std::string portUnusableReason(int port)
{
    return "PORT " + std::to_string(port) + "\x20\xB5\x4C\xAA\x6B\xA8\xCF\xA5\xCE";
}
// "PORT 必須是 1 到 65535 的數字": the port box holds something else.
inline constexpr std::string_view kPortInvalid =
    "\x50\x4F\x52\x54\x20\xA5\xB2\xB6\xB7\xAC\x4F\x20\x31\x20\xA8\xEC\x20\x36\x35\x35"
    "\x33\x35\x20\xAA\xBA\xBC\xC6\xA6\x72";

// "要儲存對話記錄嗎？": asked when the program ends with chat lines not saved.
inline constexpr std::string_view kAskSave =
    "\xAD\x6E\xC0\x78\xA6\x73\xB9\xEF\xB8\xDC\xB0\x4F\xBF\xFD\xB6\xDC\xA1\x48";
// "貼上的文字超過 <limit> 個字元，最後 <cut> 個字元沒有放進來": a paste longer
// than the input box takes.
inline std::string pasteCutNotice(long long limit, long long cut)
{
    return "\xB6\x4B\xA4\x57\xAA\xBA\xA4\xE5\xA6\x72\xB6\x57\xB9\x4C\x20" +
           std::to_string(limit) + "\x20\xAD\xD3\xA6\x72\xA4\xB8\xA1\x41\xB3\xCC\xAB\xE1\x20" +
           std::to_string(cut) + "\x20\xAD\xD3\xA6\x72\xA4\xB8\xA8\x53\xA6\xB3\xA9\xF1\xB6\x69\xA8\xD3";
}

// "與SERVER端的連線已中斷": the server's end went away.
inline constexpr std::string_view kConnectionLost =
    "\xBB\x50\x53\x45\x52\x56\x45\x52\xBA\xDD\xAA\xBA\xB3\x73\xBD\x75\xA4\x77\xA4\xA4\xC2\x5F";
// "尚未連線到SERVER端，這一行沒有送出": a line typed while not connected stays in
// its box instead of vanishing as though it had been sent.
inline constexpr std::string_view kNotSent =
    "\xA9\x7C\xA5\xBC\xB3\x73\xBD\x75\xA8\xEC\x53\x45\x52\x56\x45\x52\xBA\xDD\xA1\x41\xB3\x6F"
    "\xA4\x40\xA6\xE6\xA8\x53\xA6\xB3\xB0\x65\xA5\x58";
// "與SERVER端的連線已中斷，這一行沒有送出": the same for a line typed after the
// connection was lost, which says what happened rather than "not yet".
inline constexpr std::string_view kLostNotSent =
    "\xBB\x50\x53\x45\x52\x56\x45\x52\xBA\xDD\xAA\xBA\xB3\x73\xBD\x75\xA4\x77\xA4\xA4\xC2\x5F"
    "\xA1\x41\xB3\x6F\xA4\x40\xA6\xE6\xA8\x53\xA6\xB3\xB0\x65\xA5\x58";

// "（較早的 <dropped> 行已捨棄，只保留最新的 <kept> 行）": at the top of the
// transcript once old lines have left it.
inline std::string droppedLinesNotice(long long dropped, long long kept)
{
    return "\xA1\x5D\xB8\xFB\xA6\xAD\xAA\xBA\x20" + std::to_string(dropped) +
           "\x20\xA6\xE6\xA4\x77\xB1\xCB\xB1\xF3\xA1\x41\xA5\x75\xAB\x4F\xAF\x64\xB3\xCC\xB7\x73"
           "\xAA\xBA\x20" +
           std::to_string(kept) + "\x20\xA6\xE6\xA1\x5E";
}
// "站上列表有 <items> 項，只顯示前 <shown> 項": an online list longer than the
// window shows.
inline std::string listCutNotice(unsigned long long items, unsigned long long shown)
{
    return "\xAF\xB8\xA4\x57\xA6\x43\xAA\xED\xA6\xB3\x20" + std::to_string(items) +
           "\x20\xB6\xB5\xA1\x41\xA5\x75\xC5\xE3\xA5\xDC\xAB\x65\x20" + std::to_string(shown) +
           "\x20\xB6\xB5";
}

// "以下字元無法傳送：" — before the characters of a line that Big5 cannot carry;
// the line is not sent, so that nothing arrives as "?" without a word.
inline constexpr std::string_view kUnsendable =
    "\xA5\x48\xA4\x55\xA6\x72\xA4\xB8\xB5\x4C\xAA\x6B\xB6\xC7\xB0\x65\xA1\x47";
// "以下字元以相近字元送出：" — before the characters of a sent line that went out
// as their look-alikes, each with what it became ("é→e"), so that the user
// knows what the others read.
inline constexpr std::string_view kSentAsBestFit =
    "\xA5\x48\xA4\x55\xA6\x72\xA4\xB8\xA5\x48\xAC\xDB\xAA\xF1\xA6\x72\xA4\xB8\xB0\x65"
    "\xA5\x58\xA1\x47";
// "<name> 進入聊天室": a participant is in the online list who was not before.
inline std::string enteredNotice(std::string_view name)
{
    return std::string(name) + "\x20\xB6\x69\xA4\x4A\xB2\xE1\xA4\xD1\xAB\xC7";
}
// "<name> 離開聊天室": a participant of the previous online list is gone from it.
inline std::string leftNotice(std::string_view name)
{
    return std::string(name) + "\x20\xC2\xF7\xB6\x7D\xB2\xE1\xA4\xD1\xAB\xC7";
}

// "稱呼「<name>」已有人使用": the server's line to a join whose nickname a
// participant at another address holds, before it closes that connection.
inline std::string nicknameTakenText(std::string_view name)
{
    std::string text = "\xBA\xD9\xA9\x49\xA1\x75";
    text.append(name);
    text.append("\xA1\x76\xA4\x77\xA6\xB3\xA4\x48\xA8\xCF\xA5\xCE");
    return text;
}

// "[站長]：聊天室已關閉": the last line of a room its host closes, to everyone,
// so that a participant's program can tell it from a network fault. Only the
// server can send a line that begins with the host's mark.
inline constexpr std::string_view kRoomClosedLine =
    "\x5B\xAF\xB8\xAA\xF8\x5D\xA1\x47\xB2\xE1\xA4\xD1\xAB\xC7\xA4\x77\xC3\xF6\xB3\xAC";

// "以下是你加入前的最後 <count> 則訊息": the first of the lines a joiner gets,
// before the last lines said before it joined.
inline constexpr std::string_view kHistoryCountBefore =
    "\xA5\x48\xA4\x55\xAC\x4F\xA7\x41\xA5\x5B\xA4\x4A\xAB\x65\xAA\xBA\xB3\xCC\xAB\xE1\x20";
inline constexpr std::string_view kHistoryCountAfter = "\x20\xAB\x68\xB0\x54\xAE\xA7";
inline std::string historyCountText(long long count)
{
    std::string text(kHistoryCountBefore);
    text += std::to_string(count);
    text += kHistoryCountAfter;
    return text;
}
// "你不在時的 <count> 則訊息", with "（另有 <lost> 則已無法取回）" when the room
// no longer kept some: before the lines a rejoining program missed.
inline std::string missedCountText(long long count, long long lost)
{
    std::string text = "\xA7\x41\xA4\xA3\xA6\x62\xAE\xC9\xAA\xBA\x20";
    text += std::to_string(count);
    text += kHistoryCountAfter;
    if (lost > 0) {
        text += "\xA1\x5D\xA5\x74\xA6\xB3\x20";
        text += std::to_string(lost);
        text += "\x20\xAB\x68\xA4\x77\xB5\x4C\xAA\x6B\xA8\xFA\xA6\x5E\xA1\x5E";
    }
    return text;
}
// The count of a history count line; 0 for any other line.
inline long long historyCountOf(std::string_view line)
{
    if (!line.starts_with(kHistoryCountBefore) || !line.ends_with(kHistoryCountAfter))
        return 0;
    const std::string_view digits = line.substr(
        kHistoryCountBefore.size(),
        line.size() - kHistoryCountBefore.size() - kHistoryCountAfter.size());
    if (digits.empty() || digits.size() > 6)
        return 0;
    long long count = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return 0;
        count = count * 10 + (digit - '0');
    }
    return count;
}
// What a room that takes TLS only says to a plain connection, in a chat line
// that older programs show, before it closes the connection.
// "本聊天室設有密碼，只接受加密連線：請用新版程式以加密連線加入": the room has
// a password.
inline constexpr std::string_view kPlainRefusedForPassword =
    "\xa5\xbb\xb2\xe1\xa4\xd1\xab\xc7\xb3\x5d\xa6\xb3\xb1\x4b\xbd\x58\xa1\x41\xa5\x75\xb1\xb5"
    "\xa8\xfc\xa5\x5b\xb1\x4b\xb3\x73\xbd\x75\xa1\x47\xbd\xd0\xa5\xce\xb7\x73\xaa\xa9\xb5\x7b"
    "\xa6\xa1\xa5\x48\xa5\x5b\xb1\x4b\xb3\x73\xbd\x75\xa5\x5b\xa4\x4a";
// "本聊天室只接受加密連線：請用新版程式以加密連線加入": the host lets no plain
// connection in.
inline constexpr std::string_view kPlainRefused =
    "\xa5\xbb\xb2\xe1\xa4\xd1\xab\xc7\xa5\x75\xb1\xb5\xa8\xfc\xa5\x5b\xb1\x4b\xb3\x73\xbd\x75"
    "\xa1\x47\xbd\xd0\xa5\xce\xb7\x73\xaa\xa9\xb5\x7b\xa6\xa1\xa5\x48\xa5\x5b\xb1\x4b\xb3\x73"
    "\xbd\x75\xa5\x5b\xa4\x4a";
// The texts of a refusal inside TLS (protocol/Extension.h, 7002).
// "本聊天室需要密碼": no password came, and the room has one.
inline constexpr std::string_view kPasswordNeeded =
    "\xa5\xbb\xb2\xe1\xa4\xd1\xab\xc7\xbb\xdd\xad\x6e\xb1\x4b\xbd\x58";
// "密碼錯誤": the password is not the room's.
inline constexpr std::string_view kPasswordWrong = "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e";
// "加密連線須先送出版本訊息": something else than the hello came first.
inline constexpr std::string_view kHelloExpected =
    "\xa5\x5b\xb1\x4b\xb3\x73\xbd\x75\xb6\xb7\xa5\xfd\xb0\x65\xa5\x58\xaa\xa9\xa5\xbb\xb0\x54"
    "\xae\xa7";

// Why the connection dialog refuses a nickname (shown in the information box).

// "請輸入稱呼": nothing is left of the nickname after trimming.
inline constexpr std::string_view kNicknameEmpty = "\xBD\xD0\xBF\xE9\xA4\x4A\xBA\xD9\xA9\x49";
// "稱呼最長 64 個字元（這個有 300 個）": longer than the dialog takes, which
// refuses it rather than cutting it where the user may not see.
inline std::string nicknameTooLongText(std::size_t most, std::size_t length)
{
    std::string text = "\xBA\xD9\xA9\x49\xB3\xCC\xAA\xF8\x20";
    text += std::to_string(most);
    text += "\x20\xAD\xD3\xA6\x72\xA4\xB8\xA1\x5D\xB3\x6F\xAD\xD3\xA6\xB3\x20";
    text += std::to_string(length);
    text += "\x20\xAD\xD3\xA1\x5E";
    return text;
}
// "稱呼不能以「[站長]」開頭：這個記號只屬於站長": the server refuses such a join from
// anyone but the host, and the user would be in nobody's list.
inline constexpr std::string_view kNicknameReserved =
    "\xBA\xD9\xA9\x49\xA4\xA3\xAF\xE0\xA5\x48\xA1\x75\x5B\xAF\xB8\xAA\xF8\x5D\xA1\x76\xB6"
    "\x7D\xC0\x59\xA1\x47\xB3\x6F\xAD\xD3\xB0\x4F\xB8\xB9\xA5\x75\xC4\xDD\xA9\xF3\xAF\xB8"
    "\xAA\xF8";
// "稱呼不能含有「來自:」：站上列表用它分開稱呼和位址": the online list puts
// "  來自:" between a nickname and its address, so a nickname holding it could
// show an address that is not its own.
inline constexpr std::string_view kNicknameHoldsFrom =
    "\xBA\xD9\xA9\x49\xA4\xA3\xAF\xE0\xA7\x74\xA6\xB3\xA1\x75\xA8\xD3\xA6\xDB\x3A\xA1"
    "\x76\xA1\x47\xAF\xB8\xA4\x57\xA6\x43\xAA\xED\xA5\xCE\xA5\xA6\xA4\xC0\xB6\x7D\xBA"
    "\xD9\xA9\x49\xA9\x4D\xA6\xEC\xA7\x7D";
// "來自:" — the list's separator without its blanks, and "來自：" with the
// full-width colon, which looks the same on screen: no nickname may hold either.
inline constexpr std::string_view kFromMark = kFrom.substr(2);
inline constexpr std::string_view kFromMarkWide = "\xA8\xD3\xA6\xDB\xA1\x47";
// True when a nickname holds one of the two.
inline bool holdsFromMark(std::string_view nickname)
{
    return nickname.find(kFromMark) != std::string_view::npos ||
           nickname.find(kFromMarkWide) != std::string_view::npos;
}
// "稱呼裡有無法傳送的字元：" — before the characters of a nickname that Big5
// cannot carry.
inline constexpr std::string_view kNicknameUnsendable =
    "\xBA\xD9\xA9\x49\xB8\xCC\xA6\xB3\xB5\x4C\xAA\x6B\xB6\xC7\xB0\x65\xAA\xBA\xA6\x72"
    "\xA4\xB8\xA1\x47";
// "稱呼裡的字元以相近字元送出：" — before the characters of a nickname that go out
// as their look-alikes, each with what it becomes; the join goes ahead.
inline constexpr std::string_view kNicknameBestFit =
    "\xBA\xD9\xA9\x49\xB8\xCC\xAA\xBA\xA6\x72\xA4\xB8\xA5\x48\xAC\xDB\xAA\xF1\xA6\x72"
    "\xA4\xB8\xB0\x65\xA5\x58\xA1\x47";

// Error texts (ASCII, with what went wrong filled in), shown by the error report.

// "'<text>' is not a valid integer value"
inline std::string notAnIntegerText(std::string_view text)
{
    // Built by appending: GCC 12 misreads "'" + std::string as an overlapping copy.
    std::string message = "'";
    message.append(text);
    message.append("' is not a valid integer value");
    return message;
}
// "List index out of bounds (<index>)"
inline std::string indexOutOfBoundsText(int index)
{
    return "List index out of bounds (" + std::to_string(index) + ")";
}
// "Windows socket error: <description> (<code>), on API '<api>'"
inline std::string socketErrorText(std::string_view description, int code, std::string_view api)
{
    return "Windows socket error: " + std::string(description) + " (" + std::to_string(code) +
           "), on API '" + std::string(api) + "'";
}
// "Connection from <address> closed: more than <limit> malformed messages within
// <window>": a peer that sent nothing but junk, reported once.
inline std::string floodText(std::string_view address, int limit, std::string_view window)
{
    std::string text = "Connection from ";
    text += address;
    text += " closed: more than ";
    text += std::to_string(limit);
    text += " malformed messages within ";
    text += window;
    return text;
}
// "Asynchronous socket error <code>"
inline std::string asynchronousSocketErrorText(int code)
{
    return "Asynchronous socket error " + std::to_string(code);
}

} // namespace protocol
