/*
 * Turns a room's description into key=value strings and back, and builds the instance name of a
 * hosted room. Nicknames go through the same UTF-8 cleaner, and fingerprints through the same
 * normaliser, in both directions. A malformed count or fingerprint leaves its field unset or empty
 * without rejecting the rest of the record.
 */
#include "RoomRecord.h"

#include <charconv>

namespace discovery {

namespace {

constexpr char kRoomSuffix[] = "的聊天室";
// A count beyond this is not a count.
constexpr int kMaxOnline = 1'000'000;

// The whole text must be the number: "12a", "+5", " 5" and an empty text give nothing, and so do
// "-1" and 1000001, while 1000000 still passes.
std::optional<int> number(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxOnline)
        return std::nullopt;
    return value;
}

} // namespace

std::vector<std::string> txtStrings(const RoomTxt &txt)
{
    std::vector<std::string> strings;
    if (!txt.hostNickname.empty())
        strings.push_back("nick=" + cleanUtf8(txt.hostNickname, 200));
    if (txt.online)
        strings.push_back("online=" + std::to_string(*txt.online));
    // Written even when unset, with this program's own version as the default.
    strings.push_back("wire=" + std::to_string(txt.wireVersion.value_or(kWireVersion)));
    if (!txt.programVersion.empty())
        strings.push_back("version=" + txt.programVersion);
    if (txt.locked)
        strings.push_back("locked=1");
    if (txt.tls)
        strings.push_back("tls=1");
    // Grouping doubles as the check: anything but 64 hex digits comes back empty and the entry is
    // left out.
    if (const std::string grouped = groupedFingerprint(txt.fingerprint); !grouped.empty()) {
        std::string digits;
        for (const char c : grouped)
            if (c != ' ')
                digits += c;
        strings.push_back("fingerprint=" + digits);
    }
    return strings;
}

RoomTxt parseTxt(const std::vector<std::string> &strings)
{
    RoomTxt txt;
    for (const std::string &string : strings) {
        // Only the first '=' separates, so "nick=a=b" gives the value "a=b". When a key repeats,
        // the last one wins, even if its count is unreadable.
        const std::size_t equals = string.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view key(string.data(), equals);
        const std::string_view value(string.data() + equals + 1, string.size() - equals - 1);
        if (key == "nick")
            txt.hostNickname = cleanUtf8(value, 200);
        else if (key == "online")
            txt.online = number(value);
        else if (key == "wire")
            txt.wireVersion = number(value);
        else if (key == "version")
            txt.programVersion = cleanUtf8(value, 40);
        else if (key == "locked")
            txt.locked = value == "1";
        else if (key == "tls")
            txt.tls = value == "1";
        else if (key == "fingerprint")
            txt.fingerprint = groupedFingerprint(value);
    }
    return txt;
}

std::string groupedFingerprint(std::string_view hex)
{
    // SHA-256: 32 bytes, 64 digits, 16 groups of four.
    constexpr std::size_t kDigits = 64;
    std::string digits;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit || digits.size() == kDigits)
            return {};
        // In ASCII the lower-case letters lie above the digits and capitals, so this test picks
        // out just them: 'c' becomes 'C'.
        digits += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
    if (digits.size() != kDigits)
        return {};
    std::string grouped;
    for (std::size_t i = 0; i < kDigits; i += 4) {
        if (i > 0)
            grouped += ' ';
        grouped.append(digits, i, 4);
    }
    return grouped;
}

std::string cleanUtf8(std::string_view text, std::size_t bytes)
{
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Length 0 marks a continuation byte (0x80 to 0xBF) standing where a character should
        // begin.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // Only one byte is skipped, so the next is examined afresh: E4 41 loses E4 and keeps "A".
        if (!valid) {
            // A stray byte is not text: it goes, the rest stays readable.
            ++i;
            continue;
        }
        // Stops at the first character that does not fit: with 199 of 200 bytes used, a three-byte
        // character ends the text at 199.
        if (result.size() + length > bytes)
            break;
        if (length == 1 && (lead < 0x20 || lead == 0x7F))
            result += ' ';
        else
            result.append(text.substr(i, length));
        i += length;
    }
    return result;
}

std::string hostRoomName(std::string_view nicknameUtf8)
{
    // Leaves out the terminating NUL. The suffix takes 12 bytes in UTF-8, which leaves 51 of the
    // 63 for the nickname, or 17 three-byte characters.
    const std::size_t suffix = sizeof kRoomSuffix - 1;
    return cleanUtf8(nicknameUtf8, kMaxInstanceBytes - suffix) + kRoomSuffix;
}

} // namespace discovery
