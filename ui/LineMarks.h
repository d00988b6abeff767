#pragma once

// What stands out in a chat line as the transcript shows it: the places that
// name this participant (a mention) and the web addresses (links).
//
// - A mention is the nickname joined under, with Latin letters in either case
//   ("alice" names "Alice"), anywhere in the line but in the speaker prefix of
//   this program's own lines (where the nickname stands as the speaker). A
//   nickname that begins or ends with a Latin letter or digit is taken only as
//   a word of its own at that end: "Ann" is not named in "Annual", and "小明" is
//   named in "小明你好" (Chinese has no spaces between words).
// - A link starts at "http://" or "https://" (not right after a Latin letter
//   or digit) and runs over the characters a web address is written with
//   (printable ASCII but blanks and <>"{}|\^`); it needs something after the
//   scheme. The punctuation a sentence puts after an address (.,:;!?'"*) is not
//   part of it, nor a closing bracket it does not open: "(see
//   http://a.tw/x)" links "http://a.tw/x", "http://a.tw/x_(y)" all of it.
//   Characters beyond ASCII end it, so that "）", "。" and the Chinese text
//   right after an address stay out of it (an address with Chinese in it is
//   pasted from a browser as %-escapes).
// - A mention inside a link is part of the link, not a mention.
//
// Both are looked for with one plain search each ("http", and the nickname's
// first character); a line with neither costs no more than that.

#include <QString>
#include <QStringView>

#include <vector>

namespace ui {

// Who the lines may name, and how this program's own lines begin.
struct MentionRule {
    // The nickname joined under; nothing is a mention while it is empty.
    QString nickname;
    // Speaker and "說: " of the lines this program says; empty for none.
    QString ownPrefix;
};

struct LineMark {
    enum class Kind { Mention, Link };
    qsizetype start;
    qsizetype length;
    Kind kind;

    bool operator==(const LineMark &) const = default;
};

// Finds the marks of lines for one rule; the searches are prepared once, for
// all the lines that follow.
// Thread: a value, used by its owner's thread (the window's transcript, the
// notifier).
class LineMarker {
public:
    explicit LineMarker(MentionRule rule = {});

    const MentionRule &rule() const { return m_rule; }
    // The marks of `line`, in order, none overlapping; each start is `offset`
    // further on (the line's place in a longer text), appended to `marks`.
    void append(QStringView line, qsizetype offset, std::vector<LineMark> &marks) const;
    std::vector<LineMark> marks(QStringView line) const;
    // True when `line` names the nickname.
    bool mentions(QStringView line) const;

private:
    qsizetype candidate(QStringView line, qsizetype from, qsizetype &lower, qsizetype &upper) const;

    MentionRule m_rule;
    // The nickname holds Latin letters, found in either case; its first
    // character in both.
    bool m_folding = false;
    QChar m_firstLower;
    QChar m_firstUpper;
    // It begins or ends with a Latin letter or digit: a word at that end.
    bool m_wordStart = false;
    bool m_wordEnd = false;
};

} // namespace ui
