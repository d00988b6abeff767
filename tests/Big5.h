#pragma once

// The Big5 bytes the tests send and expect, spelt out here on their own rather
// than taken from protocol/Texts.h: a wrong constant there then fails the tests
// instead of agreeing with itself.

#include <string>

namespace big5 {

// Wire texts.
inline const std::string kHostSpeaker = "\x5B\xAF\xB8\xAA\xF8\x5D\x3A"; // "[站長]:"
inline const std::string kHostMarker = "\x5B\xAF\xB8\xAA\xF8\x5D";      // "[站長]"
inline const std::string kSaid = "\xBB\xA1\x3A\x20";                    // "說: "
inline const std::string kFrom = "\x20\x20\xA8\xD3\xA6\xDB\x3A";        // "  來自:"

// Local notices.
inline const std::string kCannotConnect = "\xB5\x4C\xAA\x6B\xB3\x73\xBD\x75\xA8\xEC"
                                          "SERVER"
                                          "\xBA\xDD"; // "無法連線到SERVER端"
inline const std::string kConnectionLost =
    "\xBB\x50"
    "SERVER"
    "\xBA\xDD\xAA\xBA\xB3\x73\xBD\x75\xA4\x77\xA4\xA4\xC2\x5F";
// "與SERVER端的連線已中斷"
inline const std::string kNotSent =
    "\xA9\x7C\xA5\xBC\xB3\x73\xBD\x75\xA8\xEC"
    "SERVER"
    "\xBA\xDD\xA1\x41\xB3\x6F\xA4\x40\xA6\xE6\xA8\x53\xA6\xB3\xB0\x65"
    "\xA5\x58"; // "尚未連線到SERVER端，這一行沒有送出"

// Sample texts.
inline const std::string kMing = "\xA4\x70\xA9\xFA";  // "小明"
inline const std::string kHello = "\xA7\x41\xA6\x6E"; // "你好"

} // namespace big5
