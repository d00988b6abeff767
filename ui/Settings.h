#pragma once

// What the program remembers between runs, in the user's config folder
// ($XDG_CONFIG_HOME, usually ~/.config): LanChat/lanchat.conf. On Windows an
// INI file as well, not the registry: %APPDATA%\LanChat\lanchat.ini.
//
// - The connection dialog's values (mode, nickname, server address, port) of
//   the last connection that was made; they are written only once one has been.
// - The transcript's times switch and font size.
// - Which network interfaces a hosted room is announced on and the search
//   uses, beyond the rule (設定 → 網路介面).
// - Which lines notify while the window is not active.
//
// Each value read back is checked as the dialog or the transcript would check
// it; one that is not valid any more (a hand-edited file, an older program) is
// left out, and the dialog or the transcript keeps its own default for it.

#include "ConnectionChoice.h"
#include "LanInterfaces.h"
#include "Notifier.h"

#include <QSettings>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace ui {

class Settings {
public:
    // They name the file: <config folder>/LanChat/lanchat.conf.
    static constexpr char kOrganization[] = "LanChat";
    static constexpr char kApplication[] = "lanchat";
    // The file's form: Qt's native one on Linux (an INI file), an INI file in
    // the roaming AppData folder on Windows.
#ifdef Q_OS_WIN
    static constexpr QSettings::Format kFormat = QSettings::IniFormat;
#else
    static constexpr QSettings::Format kFormat = QSettings::NativeFormat;
#endif

    // The dialog's values of a connection made; each only when it is valid.
    struct Connection {
        std::optional<ConnectionChoice::Mode> mode;
        std::optional<QString> nickname;
        // The server's address of the last connection in client mode (host
        // mode joins the machine's own address, which the dialog looks up
        // afresh).
        std::optional<QString> address;
        std::optional<quint16> port;
    };

    Settings();

    // Where the values are kept.
    QString fileName() const { return m_store.fileName(); }

    Connection connection() const;
    // After a connection has been made with `choice`: the values to offer next time.
    void rememberConnection(const ConnectionChoice &choice);

    std::optional<bool> showTimestamps() const;
    void setShowTimestamps(bool show);
    std::optional<qreal> transcriptPointSize() const;
    void setTranscriptPointSize(qreal points);
    // The transcript is kept in a file as it goes: [transcript] autoSave.
    bool autoSaveTranscript() const;
    void setAutoSaveTranscript(bool on);
    // Ending with unsaved lines asks first, unless the user said 不再詢問:
    // [transcript] askToSave.
    bool askToSave() const;
    void setAskToSave(bool ask);
    // How many of the last lines the host's room gives a joiner: [host] history=N.
    std::optional<int> historyLines() const;
    void setHistoryLines(int lines);
    // Whether the room hosted here takes plain connections (older programs):
    // [host] plain=true or false; true unless set.
    bool hostAdmitsPlain() const;
    void setHostAdmitsPlain(bool admitted);
    // [notify] mode=all, mentions or off.
    std::optional<NotifyMode> notifyMode() const;
    void setNotifyMode(NotifyMode mode);

    // The servers of the last client connections made, newest first, at most
    // kRecentServers: [connection] recent=ADDRESS:PORT,...
    static constexpr int kRecentServers = 5;
    std::vector<std::pair<QString, std::uint16_t>> recentServers() const;

    // Network interfaces a hosted room is announced on, and the search for
    // rooms may use, although they are not LAN cards (a bridge, a tunnel, a
    // virtual link): [discovery] interfaces=NAME,NAME; and LAN cards that are
    // not to be used (a second card on a network the user does not trust):
    // [discovery] exclude=NAME,NAME.
    discovery::InterfaceChoice interfaceChoice() const;
    void setInterfaceChoice(const discovery::InterfaceChoice &choice);

    // True when the dialog would take `nickname` as it stands, in `mode`.
    static bool acceptableNickname(const QString &nickname, ConnectionChoice::Mode mode);

private:
    mutable QSettings m_store;
};

} // namespace ui
