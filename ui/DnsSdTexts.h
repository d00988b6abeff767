#pragma once

// Private to ui/: the words of LanTexts.h that name the system's DNS-SD and
// what the user does about it: Avahi's daemon and apt on Linux
// (DnsSdTextsAvahi.cpp), Windows' own DNS-SD on Windows (DnsSdTextsWindows.cpp).

#include "FoundRooms.h"
#include "RoomAnnouncer.h"

#include <QString>

namespace ui {

// "Avahi 服務恢復執行，": the start of the notice when the daemon came back.
QString daemonBackText();
// Why a room is not announced, for the causes that are the daemon's (no bus,
// no daemon, it stopped, it refused), and what to do; without the head.
QString daemonUnannouncedText(const discovery::Unannounced &why);
// Why rooms cannot be listed, after "此電腦無法列出聊天室：".
QString daemonListingText(const discovery::ListingNote &note);

} // namespace ui
