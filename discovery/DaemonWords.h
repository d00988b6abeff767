#pragma once

// Private to discovery/: the system's part of describe(const Unannounced &),
// the reasons that are the daemon's (no bus, no daemon, it stopped, it
// refused), in plain English for lanchat-server's log. Avahi's words on Linux
// (RoomAnnouncerAvahi.cpp), Windows' on Windows (RoomAnnouncerWindows.cpp).

#include "RoomAnnouncer.h"

#include <string>

namespace discovery {

std::string daemonWords(const Unannounced &why);

} // namespace discovery
