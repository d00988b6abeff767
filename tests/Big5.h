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

inline const std::string kUnsendable =
    "\xA5\x48\xA4\x55\xA6\x72\xA4\xB8\xB5\x4C\xAA\x6B\xB6\xC7\xB0\x65\xA1\x47"; // "以下字元無法傳送："
// "以下字元以相近字元送出："
inline const std::string kSentAsBestFit = "\xA5\x48\xA4\x55\xA6\x72\xA4\xB8\xA5\x48\xAC\xDB"
                                          "\xAA\xF1\xA6\x72\xA4\xB8\xB0\x65\xA5\x58\xA1\x47";
inline const std::string kEntered =
    "\x20\xB6\x69\xA4\x4A\xB2\xE1\xA4\xD1\xAB\xC7"; // " 進入聊天室"
inline const std::string kLeft = "\x20\xC2\xF7\xB6\x7D\xB2\xE1\xA4\xD1\xAB\xC7"; // " 離開聊天室"
inline const std::string kNicknameEmpty = "\xBD\xD0\xBF\xE9\xA4\x4A\xBA\xD9\xA9\x49"; // "請輸入稱呼"
// "稱呼不能以「[站長]」開頭：這個記號只屬於站長"
inline const std::string kNicknameReserved =
    "\xBA\xD9\xA9\x49\xA4\xA3\xAF\xE0\xA5\x48\xA1\x75"
    "[\xAF\xB8\xAA\xF8]"
    "\xA1\x76\xB6\x7D\xC0\x59\xA1\x47\xB3\x6F\xAD\xD3\xB0\x4F\xB8\xB9\xA5\x75\xC4\xDD"
    "\xA9\xF3\xAF\xB8\xAA\xF8";
// "稱呼裡有無法傳送的字元："
inline const std::string kNicknameUnsendable =
    "\xBA\xD9\xA9\x49\xB8\xCC\xA6\xB3\xB5\x4C\xAA\x6B\xB6\xC7\xB0\x65\xAA\xBA\xA6\x72"
    "\xA4\xB8\xA1\x47";
// "稱呼裡的字元以相近字元送出："
inline const std::string kNicknameBestFit =
    "\xBA\xD9\xA9\x49\xB8\xCC\xAA\xBA\xA6\x72\xA4\xB8\xA5\x48\xAC\xDB\xAA\xF1\xA6\x72"
    "\xA4\xB8\xB0\x65\xA5\x58\xA1\x47";
inline const std::string kLostNotSent =
    "\xBB\x50"
    "SERVER"
    "\xBA\xDD\xAA\xBA\xB3\x73\xBD\x75\xA4\x77\xA4\xA4\xC2\x5F\xA1\x41\xB3\x6F\xA4\x40"
    "\xA6\xE6\xA8\x53\xA6\xB3\xB0\x65\xA5\x58"; // "與SERVER端的連線已中斷，這一行沒有送出"
// Why an attempt failed, shown under kCannotConnect.
inline const std::string kNoAddress = "\xA8\x53\xA6\xB3\xBF\xE9\xA4\x4A"
                                      "IP"
                                      "\xA6\xEC\xA7\x7D"; // "沒有輸入IP位址"
inline const std::string kBadAddress = "IP"
                                       "\xA6\xEC\xA7\x7D\xAE\xE6\xA6\xA1\xA4\xA3\xA5\xBF"
                                       "\xBD\x54";                            // "IP位址格式不正確"
inline const std::string kRefused = "\xB3\x73\xBD\x75\xB3\x51\xA9\xDA\xB5\xB4"; // "連線被拒絕"
inline const std::string kUnreachable =
    "\xB5\x4C\xAA\x6B\xA8\xEC\xB9\x46\xB8\xD3\xA6\xEC\xA7\x7D";       // "無法到達該位址"
inline const std::string kTimedOut = "\xB5\xA5\xAD\xD4\xB9\x4F\xAE\xC9"; // "等候逾時"
inline const std::string kNotPermitted =
    "\xB3\x73\xBD\x75\xA4\xA3\xB3\x51\xA4\xB9\xB3\x5C"; // "連線不被允許"
inline const std::string kFailedWithCode =
    "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1\xA1\x41\xBF\xF9\xBB\x7E\xBD\x58\x20"; // "連線失敗，錯誤碼 "

// Sample texts.
inline const std::string kMing = "\xA4\x70\xA9\xFA";  // "小明"
inline const std::string kHello = "\xA7\x41\xA6\x6E"; // "你好"
inline const std::string kHua = "\xA4\x70\xB5\xD8";   // "小華"
inline const std::string kOk = "\xA6\x6E\xAA\xBA";    // "好的"
// "伺服器五分鐘後關閉，請大家離開"
inline const std::string kClosingSoon = "\xA6\xF8\xAA\x41\xBE\xB9\xA4\xAD\xA4\xC0\xC4\xC1\xAB"
                                        "\xE1\xC3\xF6\xB3\xAC\xA1\x41\xBD\xD0\xA4\x6A\xAE\x61"
                                        "\xC2\xF7\xB6\x7D";

} // namespace big5
