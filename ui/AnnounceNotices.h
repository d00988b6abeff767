#pragma once

// What the host's window says of its room on the LAN, as that changes: the
// room is announced (under which name, on which interfaces), announced again,
// or not, and why. One notice for each change of state, none for a state it
// has told already: the announcer looks at the interfaces every few seconds,
// and re-registers after a rename of the machine, without anything the user
// needs to hear of.

#include "RoomAnnouncer.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

// Thread: the main thread, with the chat session.
class AnnounceNotices {
public:
    // `asked`: the name the room was announced under ("小明的聊天室"); one it
    // ends up with instead is told as a rename.
    explicit AnnounceNotices(QString asked = {}) : m_asked(std::move(asked)) {}

    // The room is on the LAN under `name` on `interfaces`: the notice to show,
    // or empty when that is what was said last.
    QString established(const QString &name, const QStringList &interfaces);
    // It is not, and why: the same.
    QString unavailable(const discovery::Unannounced &why);

private:
    QString m_asked;
    bool m_everAnnounced = false;
    // The state told last: announced under a name on interfaces, or not and why.
    std::optional<std::pair<QString, QStringList>> m_announced;
    std::optional<discovery::Unannounced> m_unannounced;
};

} // namespace ui
