#pragma once

// Whether this machine's DNS-SD answers, as the announcer and the browser see
// it: Avahi's daemon on Linux (AvahiLink.h), the system's own DNS-SD on
// Windows (DnsSdWindows.h). The note row (FoundRooms.h) and the announcer's
// reasons (RoomAnnouncer.h) are made from it.

namespace discovery {

enum class Availability {
    // Talking to the system's DNS-SD.
    Running,
    // Linux: waiting for the Avahi daemon to start (or to come back).
    // Windows: the system has no DNS-SD to call (before Windows 10 1809).
    NoDaemon,
    // Linux: no D-Bus system bus to reach a daemon through.
    NoSystemBus,
    // Something else went wrong; the reason has the system's words.
    Failed,
};

} // namespace discovery
