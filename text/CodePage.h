#pragma once

// The converter calls behind the Big5 edge (WireText.h), one file per system:
// CodePageIcu.cpp on Linux (ICU's "windows-950-2000" table), and
// CodePageWindows.cpp on Windows (the system's own code page 950, so that a
// Windows LanChat sends what every other Windows program sends). What the edge
// promises (what is refused, what is named as a look-alike, the framing bytes
// left out, U+FFFD for what no reader takes) is WireText.cpp's, on top of these
// two calls, and the same on both systems.
//
// Only text/ includes this.

#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

namespace text::codepage {

// Look-alikes (best fits) or only characters the code page has as they are.
enum class Mapping { BestFit, Exact };
// What a character with no mapping (under `Mapping`) does: becomes "?", or
// stops the encoding.
enum class Unmapped { Substitute, Stop };

// The code page's bytes for `text`, before the framing bytes are taken out;
// nothing when a character has no mapping and `unmapped` says to stop there.
// ICU leaves out the invisible (default-ignorable) characters it cannot map;
// Windows writes them as "?" like any other character it cannot map, and so
// they are refused there. Throws std::runtime_error when the converter itself
// fails (no such code page).
std::optional<std::string> encoded(QStringView text, Mapping mapping, Unmapped unmapped);

// Writes the characters of `run` from `out` on, and moves `out` past them.
// `run` holds whole characters only: bytes below 0x80 and well-formed
// lead/trail pairs. A pair the code page leaves undefined becomes U+FFFD;
// every byte gives at most one UTF-16 unit, so `out` needs room for
// run.size() units. Throws std::runtime_error when the converter fails.
void decode(std::string_view run, char16_t *&out);

} // namespace text::codepage
