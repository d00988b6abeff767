#pragma once

// How the connection dialog reads its address and port boxes: blanks around
// the text (a paste often brings some) are not part of it, and the full-width
// digits and dots of a Chinese input method count as the ASCII ones.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

// `text` without the blanks around it, with full-width digits (０-９) and the
// full-width and ideographic full stops (．。｡) made ASCII.
QString asciiDigitsAndDots(const QString &text);

// The address box's text as the bytes the client socket is given; the socket
// itself refuses what is not a dotted IPv4 address.
std::string addressFromBox(const QString &text);

// The port box's text as a port: decimal digits only, from 1 to 65535 (leading
// zeros allowed, at most five digits); nothing otherwise.
std::optional<std::uint16_t> portFromBox(const QString &text);

} // namespace ui
