#pragma once

// A single-line box kept to one line: what is pasted or committed into it
// cannot carry a line break, a tab or another control character.

#include <QString>
#include <QValidator>

namespace ui {

// `text` with each line break (LF, CR, CR LF, U+2028, U+2029), tab and other
// control character made a space where it stands.
QString singleLineText(const QString &text);

// Makes each line break (LF, CR, CR LF, U+2028, U+2029), tab and other control
// character a space where it stands; everything else is taken as typed.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override;
};

} // namespace ui
