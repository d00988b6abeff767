#pragma once

// What a program of this system that is not LanChat makes of code page 950,
// for test_text to hold the Big5 edge against: on Linux, ICU's converter for
// "windows-950-2000" and Qt's decoder (CodePageReferenceIcu.cpp); on Windows,
// the system's own converter called here on its own
// (CodePageReferenceWindows.cpp).

#include <QString>

#include <string>
#include <string_view>

namespace code_page_reference {

// Whether the table is ICU's windows-950-2000, whose figures (how many
// characters go both ways, as look-alikes, left out) the suite knows. The
// system's table on Windows, and Wine's, are their own.
extern const bool kIcuTable;

// The bytes, with look-alikes, and "?" for a character that has no mapping.
std::string bytes(const QString &text);
// Whether every character of `text` has a mapping, exact or best fit.
bool maps(const QString &text);
// A run of whole characters (bytes below 0x80, lead/trail pairs) decoded, with
// U+FFFD for a pair the code page leaves undefined.
QString decodeRun(std::string_view run);

} // namespace code_page_reference
