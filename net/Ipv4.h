#pragma once

// The text of addresses and ports as people type them and the program shows
// them: strict, so that a mistyped one is refused rather than read as another.

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// Strict dotted-quad IPv4: four decimal numbers 0..255 of one to three digits.
// None of the shorthand forms (fewer parts, octal, hex, one big number) that
// inet_aton and QHostAddress accept.
std::optional<quint32> parseIPv4(std::string_view text);
std::string formatIPv4(quint32 address);

// A port number as typed on a command line: plain decimal digits, 1 to 65535,
// no sign, no blanks, no leading zero.
std::optional<std::uint16_t> parsePort(std::string_view text);

} // namespace net
