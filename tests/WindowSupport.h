#pragma once

// What the chat window's suites share: the transcript and the online list read
// as the user sees them, a saved transcript read back, and what the program
// remembers written as an earlier run would have left it.

#include "Settings.h"
#include "Unit1.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace testing_support {

// The transcript, one entry per line.
inline QStringList transcriptOf(const TForm1 &form)
{
    // Lines show once control is back in the event loop; what has come so far
    // is laid in first.
    form.Memo1->flush();
    const QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// The online list's rows, in order.
inline QStringList onlineListOf(const TForm1 &form)
{
    QStringList rows;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        rows.append(form.ListBox1->itemText(i));
    return rows;
}

// The lines of a saved transcript, each ended by a newline; what is wrong with
// the file instead when it cannot be read or its last line is not ended.
inline QStringList savedLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.endsWith(u'\n'))
        return {QStringLiteral("<no final newline>"), text};
    return text.left(text.size() - 1).split(u'\n');
}

// Replaces everything the program remembers with exactly `values`, each a key
// and its text.
inline void rememberOnly(std::initializer_list<std::pair<QString, QString>> values)
{
    QSettings store(QLatin1String(ui::Settings::kOrganization),
                    QLatin1String(ui::Settings::kApplication));
    store.clear();
    for (const auto &[key, value] : values)
        store.setValue(key, value);
}

} // namespace testing_support
