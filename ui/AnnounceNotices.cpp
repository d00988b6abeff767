/*
 * Turns changes in a room's announcement into notice texts, empty when nothing changed. Both
 * methods share one remembered state, announced or unannounced but not both: each compares its
 * arguments with it, words the notice from it, then replaces it.
 */
#include "AnnounceNotices.h"

#include "LanTexts.h"

namespace ui {

QString AnnounceNotices::established(const QString &name, const QStringList &interfaces)
{
    const std::pair<QString, QStringList> now{name, interfaces};
    if (m_announced == now)
        return {};
    QString notice;
    // A failure before the first success does not count as "again": that room gets the plain or
    // the renamed notice.
    if (m_unannounced && m_everAnnounced) {
        notice = announcedAgainNotice(
            name, interfaces, m_unannounced->cause == discovery::Unannounced::Cause::DaemonStopped);
    } else {
        // Another room took the name since (or before) it was last told.
        const QString before = m_announced ? m_announced->first : m_asked;
        notice = name != before && !before.isEmpty() ? renamedNotice(before, name, interfaces)
                                                     : announcedNotice(name, interfaces);
    }
    m_announced = now;
    m_unannounced.reset();
    m_everAnnounced = true;
    return notice;
}

QString AnnounceNotices::unavailable(const discovery::Unannounced &why)
{
    if (m_unannounced == why)
        return {};
    // Worded before the reset below, which forgets whether the room was announced until now.
    const QString notice = unannouncedNotice(why, m_announced.has_value());
    m_unannounced = why;
    m_announced.reset();
    return notice;
}

} // namespace ui
