// Where notifications go on Windows: the tray icon's messages.
#include "TrayNotifications.h"

#include <memory>

namespace ui {

std::unique_ptr<NotificationSender> systemNotifications()
{
    return std::make_unique<TrayNotifications>();
}

} // namespace ui
