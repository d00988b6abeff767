#pragma once

// The fixed texts of keeping order in a room (kicks, bans, the lock, mutes),
// beside Texts.h and in its manner: Big5 bytes, each with its text in a
// comment. The lines that tell the room of a kick, a ban or a mute go out as
// the host's own lines ("[站長]:說: ..."), which only the host's connection and
// the server itself can make; the refusals go to the one refused, before its
// connection is closed, as the refusal of a taken nickname does.

#include "Protocol.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// "（理由：<reason>）" after a kick or a ban, when the host gave a reason.
inline std::string reasonNote(std::string_view reason)
{
    if (reason.empty())
        return {};
    std::string text = "\xA1\x5D\xB2\x7A\xA5\xD1\xA1\x47";
    text.append(reason);
    text.append("\xA1\x5E");
    return text;
}

// "N 小時" for whole hours, else "N 分鐘" (a part of a minute counts as one).
inline std::string lengthWords(std::chrono::seconds length)
{
    const long long seconds = length.count();
    if (seconds > 0 && seconds % 3600 == 0)
        return std::to_string(seconds / 3600) + "\x20\xA4\x70\xAE\xC9";
    return std::to_string((seconds + 59) / 60) + "\x20\xA4\xC0\xC4\xC1";
}

// "已請 <nickname> 離開聊天室": the start of the line that tells the room a
// participant was sent out, kicked or banned alike. The participant's own
// program knows its removal by it (removesParticipant).
inline std::string removalStart(std::string_view nickname)
{
    std::string text = "\xA4\x77\xBD\xD0\x20";
    text.append(nickname);
    text.append("\x20\xC2\xF7\xB6\x7D\xB2\xE1\xA4\xD1\xAB\xC7");
    return text;
}

// "已請 <nickname> 離開聊天室（理由：<reason>）": a kick.
inline std::string kickedText(std::string_view nickname, std::string_view reason)
{
    return removalStart(nickname) + reasonNote(reason);
}

// "已請 <nickname> 離開聊天室，10 分鐘內不能再進來（理由：<reason>）": a ban for a
// time; "…，聊天室關閉前不能再進來…" for a ban until the room closes.
inline std::string bannedText(std::string_view nickname, std::optional<std::chrono::seconds> length,
                              std::string_view reason)
{
    std::string text = removalStart(nickname) + "\xA1\x41";
    if (length)
        text += lengthWords(*length) +
                "\xA4\xBA\xA4\xA3\xAF\xE0\xA6\x41\xB6\x69\xA8\xD3"; // 內不能再進來
    else
        text += "\xB2\xE1\xA4\xD1\xAB\xC7\xC3\xF6\xB3\xAC\xAB\x65\xA4\xA3\xAF\xE0\xA6\x41\xB6\x69"
                "\xA8\xD3"; // 聊天室關閉前不能再進來
    return text + reasonNote(reason);
}

// True when `chatLine` (a 6002 line as received) is the host's line that sends
// `nickname` out of the room: the host's speaker, then removalStart, then
// nothing, "，" or "（". No one but the host's connection and the server can
// send a line under the host's speaker, so no participant can fake it.
inline bool removesParticipant(std::string_view chatLine, std::string_view nickname)
{
    const std::string start = composeChatLine(kHostSpeaker, removalStart(nickname));
    if (!chatLine.starts_with(start))
        return false;
    const std::string_view rest = chatLine.substr(start.size());
    return rest.empty() || rest.starts_with("\xA1\x41") || rest.starts_with("\xA1\x5D");
}

// "你已被禁言：你說的話不會送給其他人": to a muted participant alone, once.
inline constexpr std::string_view kMutedYou =
    "\xA7\x41\xA4\x77\xB3\x51\xB8\x54\xA8\xA5\xA1\x47\xA7\x41\xBB\xA1\xAA\xBA\xB8\xDC\xA4\xA3"
    "\xB7\x7C\xB0\x65\xB5\xB9\xA8\xE4\xA5\x4C\xA4\x48";
// "已將 <nickname> 禁言": to everyone else.
inline std::string mutedText(std::string_view nickname)
{
    std::string text = "\xA4\x77\xB1\x4E\x20";
    text.append(nickname);
    text.append("\x20\xB8\x54\xA8\xA5");
    return text;
}
// "已解除 <nickname> 的禁言": to everyone.
inline std::string unmutedText(std::string_view nickname)
{
    std::string text = "\xA4\x77\xB8\xD1\xB0\xA3\x20";
    text.append(nickname);
    text.append("\x20\xAA\xBA\xB8\x54\xA8\xA5");
    return text;
}

// "你的位址已被封鎖，" — the start of the line to a connection from a banned
// address, before it is closed; the refused program knows the refusal by it.
inline constexpr std::string_view kAddressBanned =
    "\xA7\x41\xAA\xBA\xA6\xEC\xA7\x7D\xA4\x77\xB3\x51\xAB\xCA\xC2\xEA\xA1\x41";
// "你的位址已被封鎖，9 分鐘後才能再進入聊天室", or "…，聊天室關閉前不能再進入"
// for a ban until the room closes.
inline std::string addressBannedText(std::optional<std::chrono::seconds> left)
{
    std::string text(kAddressBanned);
    if (left)
        text += std::to_string((left->count() + 59) / 60) +
                "\x20\xA4\xC0\xC4\xC1\xAB\xE1\xA4\x7E\xAF\xE0\xA6\x41\xB6\x69\xA4\x4A\xB2\xE1\xA4"
                "\xD1\xAB\xC7"; // 分鐘後才能再進入聊天室
    else
        text += "\xB2\xE1\xA4\xD1\xAB\xC7\xC3\xF6\xB3\xAC\xAB\x65\xA4\xA3\xAF\xE0\xA6\x41\xB6\x69"
                "\xA4\x4A"; // 聊天室關閉前不能再進入
    return text;
}

// "聊天室已鎖定，目前不讓新的人進來": to a join while the room is locked, before
// its connection is closed.
inline constexpr std::string_view kRoomLocked =
    "\xB2\xE1\xA4\xD1\xAB\xC7\xA4\x77\xC2\xEA\xA9\x77\xA1\x41\xA5\xD8\xAB\x65\xA4\xA3\xC5\xFD"
    "\xB7\x73\xAA\xBA\xA4\x48\xB6\x69\xA8\xD3";

// "還有 <n> 人在聊天室，確定要關閉嗎？": asked before the host closes a room
// that others are still in.
inline std::string askCloseRoom(long long others)
{
    return "\xC1\xD9\xA6\xB3\x20" + std::to_string(others) +
           "\x20\xA4\x48\xA6\x62\xB2\xE1\xA4\xD1\xAB\xC7\xA1\x41\xBD\x54\xA9\x77\xAD\x6E\xC3\xF6"
           "\xB3\xAC\xB6\xDC\xA1\x48";
}

} // namespace protocol
