#pragma once

// Notifications as the tray icon's messages: Windows' own (Windows shows them
// as its notifications, having no notification service on a session bus),
// and Linux's where the desktop has no notification service. The icon shows while it stands for unread lines: from its
// first message until the window is active again. A click on the message or
// on the icon is the click of NotificationSender. Where there is no system
// tray, nothing is shown.

#include "Notifier.h"

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace ui {

// Thread: the main thread.
class TrayNotifications : public QObject, public NotificationSender {
    Q_OBJECT

public:
    explicit TrayNotifications(QObject *parent = nullptr);
    ~TrayNotifications() override;

    void show(const QString &summary, const QString &body, Slot slot, bool replace) override;
    void windowSeen() override;

private:
    QSystemTrayIcon *m_tray = nullptr;
};

} // namespace ui
