#pragma once

// What a room says of itself on the LAN, with DNS-SD over multicast DNS:
//
//   service type   _lanchat._tcp, on the port the room listens on
//   instance name  UTF-8, at most 63 bytes: "<host nickname>的聊天室" in host
//                  mode, the machine's name (or --name) for lanchat-server;
//                  a second room of the same name becomes "<name> #2"
//   TXT            UTF-8 key=value strings:
//                    nick=<host nickname>  (absent where nobody hosts: lanchat-server)
//                    online=<participants in the online list>
//                    wire=<wire format version>
//                    version=<program version>
//                    locked=1  (present while the host has locked the room:
//                              joins are refused)
//                    tls=1                 (the room takes TLS on its port)
//                    fingerprint=<64 hex digits>  (its certificate's SHA-256,
//                                          net/Tls.h's form without the blanks)
//
// The fingerprint in the record is a hint, not a proof: anyone on the LAN can
// announce anything. The client still pins the certificate it is shown on
// its first connection (ui/PinStore.h), and says when the two differ.
// A reader takes what it knows and ignores the rest; a missing or unreadable
// count is "unknown", never 0.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discovery {

inline constexpr char kServiceType[] = "_lanchat._tcp";
// The wire format this program speaks (message codes, CR/ESC framing, Big5).
inline constexpr int kWireVersion = 1;
// DNS labels hold at most 63 bytes.
inline constexpr std::size_t kMaxInstanceBytes = 63;

struct RoomTxt {
    std::string hostNickname;
    std::optional<int> online;
    std::optional<int> wireVersion;
    std::string programVersion;
    bool locked = false;
    bool tls = false;
    // In net/Tls.h's grouped form ("3F2A 9C01 ..."); empty when none was
    // given or it was no fingerprint.
    std::string fingerprint;
};

// The TXT strings of a room.
std::vector<std::string> txtStrings(const RoomTxt &txt);
// A room's TXT from its key=value strings (as they came off the network).
RoomTxt parseTxt(const std::vector<std::string> &strings);

// A fingerprint of 64 hex digits (either case, blanks ignored) in net/Tls.h's
// grouped upper-case form; empty when it is none.
std::string groupedFingerprint(std::string_view hex);

// `text` cut to at most `bytes` bytes without splitting a UTF-8 character;
// control characters become spaces.
std::string cleanUtf8(std::string_view text, std::size_t bytes);

// The instance name of a room hosted under `nicknameUtf8`: "<nickname>的聊天室",
// the nickname shortened when the whole would not fit a DNS label.
std::string hostRoomName(std::string_view nicknameUtf8);

} // namespace discovery
