/*
 * Shows notifications through one tray icon, made at the first show() and kept for later ones.
 * windowSeen() only hides it, so its connections to clicked() still hold when it is shown again.
 */
#include "TrayNotifications.h"

#include "AppShell.h"

#include <QSystemTrayIcon>

namespace ui {

TrayNotifications::TrayNotifications(QObject *parent) : QObject(parent) {}

TrayNotifications::~TrayNotifications() = default;

void TrayNotifications::show(const QString &summary, const QString &body, Slot, bool)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // A tray message replaces the one before it by itself: the slots need
    // nothing more.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(applicationIcon(), this);
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] { clicked(); });
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Trigger is a single click; other reasons, such as asking for a context menu,
                    // are ignored.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        clicked();
                });
    }
    m_tray->setToolTip(summary);
    // Qt shows no message for a hidden icon, and windowSeen() may have hidden this one.
    m_tray->show();
    m_tray->showMessage(summary, body, applicationIcon());
}

void TrayNotifications::windowSeen()
{
    if (m_tray)
        m_tray->hide();
}

} // namespace ui
