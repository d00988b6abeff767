/*
 * Appends chat lines to one text file per room and day. start() closes whatever was open, makes
 * the folder and opens the file; write() then adds lines until stop(). Whether m_file is open is
 * the only record that logging is on.
 */
#include "TranscriptLog.h"

#include "Captions.h"
#include "Transcript.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

namespace ui {

QString TranscriptLog::defaultFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("LanChat"));
}

QString TranscriptLog::fileName(const QString &room, qint64 time)
{
    QString name = room;
    // What Linux and Windows both take in a file name.
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'-';
    }
    // Outer spaces go first, so that dots in front of them are reached: "a/b. " is "a-b. " by now,
    // then "a-b.", and at last "a-b". A name of dots alone ends up empty.
    name = name.trimmed();
    while (name.endsWith(u'.'))
        name.chop(1);
    // A room without a name is named as the window is.
    if (name.isEmpty())
        name = windowTitle();
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
           name.left(100) + QStringLiteral(".txt");
}

bool TranscriptLog::start(const QString &room, QString *error)
{
    // Closed before anything below can fail, so that after a false return active() is false and
    // write() does nothing.
    stop();
    const QString where = folder();
    if (!QDir().mkpath(where)) {
        if (error)
            *error = captions::cannotMakeFolder(QDir::toNativeSeparators(where));
        return false;
    }
    m_file.setFileName(QDir(where).filePath(fileName(room, QDateTime::currentMSecsSinceEpoch())));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    return true;
}

void TranscriptLog::stop()
{
    if (m_file.isOpen())
        m_file.close();
}

void TranscriptLog::write(qint64 time, QStringView text, bool notice)
{
    if (!m_file.isOpen())
        return;
    QByteArray line = Transcript::savedLine(time, text, notice);
    line += '\n';
    m_file.write(line);
    m_file.flush();
}

} // namespace ui
