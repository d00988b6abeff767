#pragma once

// The online list as one text, carried in field 1 of a 6001 message.
//
// Writer: items joined by LF. An item holding a byte <= 0x20 or a double quote is
// written as "item" with each " doubled and each NUL as a space (a NUL would end
// the reading and hide the items after it); every real item holds the two spaces of
// "  來自:", so in practice every item is quoted. An empty list is the empty text;
// a list of one empty item is "" (two quotes).
//
// Reader: blanks (0x01..0x20) separate items; a quoted item runs to its closing
// quote with "" standing for one quote; an unquoted one is a run of bytes above
// 0x20; a 0x00 byte ends the text. An unterminated quote takes the rest of the
// text less its last byte.

#include <string>
#include <string_view>
#include <vector>

namespace protocol {

std::string writeOnlineList(const std::vector<std::string> &items);
std::vector<std::string> readOnlineList(std::string_view text);

} // namespace protocol
