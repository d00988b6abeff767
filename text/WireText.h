#pragma once

// The edge between the screen's text and the wire's Big5 (windows-950) bytes.
// Nothing below the window ever sees decoded text.

#include <QString>
#include <QStringList>

#include <string>

namespace text {

// Encodes what the user typed. A character that the code page lacks becomes "?";
// CR, ESC and NUL are left out, since they would break the framing (CR ends a
// field, ESC a message, NUL the online list) and cannot be typed into a
// single-line box anyway, only pasted.
std::string toWire(const QString &text);

// The characters of `text` that the code page cannot carry (they would go out
// as "?"), each once, in the order they first appear. A character counts as
// carried only if it comes back unchanged from its bytes.
QStringList unsendable(const QString &text);

// Decodes received bytes for display. A byte that does not start a well-formed
// Big5 character (a lead byte without its trail byte, 0x80, 0xFF) shows as the
// replacement character U+FFFD; everything around it decodes as usual.
QString fromWire(const std::string &bytes);

} // namespace text
