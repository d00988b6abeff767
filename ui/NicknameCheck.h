#pragma once

// The nickname checked in the dialog, where it is typed, before any connection
// is opened under it.

#include "ConnectionChoice.h"
#include "WireText.h"

#include <QString>

namespace ui {

// Why the dialog cannot join under `nickname` in `mode`, as the information box
// says it; the empty text when it can. Refused are a nickname with nothing left
// after trimming (the server would take the join for one without a nickname);
// in client mode, one that begins with "[站長]" (the server keeps that for the
// host and leaves such a join out of every list); one that holds "來自:" (the
// online list's separator, with which it could show another address as its
// own); one longer than kMaxNicknameCharacters; and one with characters that
// Big5 cannot carry (they would go out as "?"), as `carried`, its
// text::carriage(), names them.
QString nicknameRefusal(const QString &nickname, ConnectionChoice::Mode mode,
                        const text::Carriage &carried);

// The longest nickname the dialog takes, in characters: at most 128 bytes in
// Big5, well within what the server takes; a longer one is refused with its
// length, not cut.
inline constexpr std::size_t kMaxNicknameCharacters = 64;

} // namespace ui
