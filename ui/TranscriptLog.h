#pragma once

// The transcript kept in a file as it goes, for users who turn on
// 自動儲存對話記錄: one file per room and day, under Documents/LanChat,
// "2027-01-02 小明的聊天室.txt", UTF-8, one line per message with its time, as
// a saved transcript has them. A room joined again the same day goes on in
// its file.

#include <QFile>
#include <QString>
#include <QStringView>

namespace ui {

// Thread: the main thread, beside the transcript.
class TranscriptLog {
public:
    // Documents/LanChat, or LanChat in the home folder where there is no
    // Documents folder.
    static QString defaultFolder();
    // The file's name for `room` on the day of `time` (ms since the epoch):
    // characters no file name may hold become "-".
    static QString fileName(const QString &room, qint64 time);

    void setFolder(QString folder) { m_folder = std::move(folder); }
    QString folder() const { return m_folder.isEmpty() ? defaultFolder() : m_folder; }

    // Opens the file of `room` for today, to add to. False, with the reason in
    // `error`, when it cannot be written.
    bool start(const QString &room, QString *error = nullptr);
    void stop();
    bool active() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // One line, as Transcript::savedLine() writes it; written through at once,
    // so that nothing is lost if the program ends badly.
    void write(qint64 time, QStringView text, bool notice);

private:
    QString m_folder;
    QFile m_file;
};

} // namespace ui
