#pragma once

// What the chat window's suites share: the transcript and the online list read
// as the user sees them.

#include "Unit1.h"

#include <QString>
#include <QStringList>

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

} // namespace testing_support
