#pragma once

// A single-line box kept to one line: what is pasted or committed into it
// cannot carry a line break, a tab or another control character.

#include <QString>
#include <QValidator>

#include <functional>

namespace ui {

// `text` with each line break (LF, CR, CR LF, U+2028, U+2029), tab and other
// control character made a space where it stands.
QString singleLineText(const QString &text);

// Makes each line break (LF, CR, CR LF, U+2028, U+2029), tab and other control
// character a space where it stands; everything else is taken as typed.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Keeps the text to `limit` characters, as a maximum length would, but
    // tells `cut` how many characters of an insert (a paste, an input
    // method's text) did not fit; one typed character too many is only left
    // out.
    void setLimit(qsizetype limit, std::function<void(qsizetype cut)> cut);

    State validate(QString &input, int &pos) const override;

private:
    void keepToLimit(QString &input, int &pos) const;

    qsizetype m_limit = -1;
    std::function<void(qsizetype)> m_cut;
};

} // namespace ui
