#pragma once

// The edge between the screen's text and the wire's Big5 (windows-950) bytes.
// Nothing below the window ever sees decoded text.
//
// Both ways go through Windows' code page 950: on Linux as ICU's
// "windows-950-2000" table carries it, on Windows through the system's own
// converter (CodePage.h). A character that the code page lacks but has a
// look-alike for (its "best fit": "é" as "e", "¢" as "￠") is sent as the
// look-alike, as a Windows peer sends it; a character with neither goes as "?".

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace text {

// Encodes what the user typed for the wire, with best fits. CR, ESC and NUL
// are left out, since they would break the framing (CR ends a field, ESC a
// message, NUL the online list) and cannot be typed into a single-line box
// anyway, only pasted; on Linux so are invisible format characters the code
// page lacks (zero-width spaces, variation selectors), which Windows' own
// converter sends as "?" and so refuses. U+0080 and U+F8F8, which the code
// page writes as the lone bytes 0x80 and 0xFF that no Big5 reader takes for a
// character, go as "?".
std::string toWire(const QString &text);

// As toWire, but a character with only a look-alike goes as "?" too: for what
// the program reads itself rather than shows to the others (a port, an
// address), where a look-alike would turn "²" into a digit.
std::string toWireExact(const QString &text);

// The characters of `text` that go out as "?" (no Big5 form and no look-alike),
// each once, in the order they first appear.
QStringList unsendable(const QString &text);

// The characters of `text` that go out as their look-alike, each once, in the
// order they first appear, written "¢→￠". A blank or invisible character on
// either side is written as its code, "U+00AD→-".
QStringList bestFits(const QString &text);

// Both lists from one pass over `text`, with the bytes it goes out as, for a
// caller that refuses the first and reports the second (the window's send, the
// dialog's nickname).
struct Carriage {
    QStringList unsendable;
    QStringList bestFits;
    // toWire(text), when nothing in it is unsendable.
    std::optional<std::string> wire;
};
Carriage carriage(const QString &text);

// Decodes received bytes for display. A byte that does not start a well-formed
// Big5 character (a lead byte without its trail byte, 0x80, 0xFF) shows as the
// replacement character U+FFFD, and so does a well-formed pair that the code
// page leaves undefined; everything around it decodes as usual.
QString fromWire(const std::string &bytes);

} // namespace text
