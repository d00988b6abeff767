// What the announcer does the same on every system: which interfaces it
// announces on and why none, how often the count goes out, the reasons told
// once each. The system's side (the daemon, the registrations) is
// RoomAnnouncerAvahi.cpp on Linux and RoomAnnouncerWindows.cpp on Windows.

#include "RoomAnnouncer.h"

#include "DaemonWords.h"

namespace discovery {

std::string describe(const Unannounced &why)
{
    using Cause = Unannounced::Cause;
    if (why.cause != Cause::NotChosen && why.cause != Cause::NotConnected)
        return daemonWords(why);
    std::string names;
    for (const SkippedInterface &skipped : why.interfaces)
        names += (names.empty() ? "" : ", ") + discovery::describe(skipped);
    std::string text = "no network interface to announce the room on";
    if (why.cause == Cause::NotChosen)
        return text + ", only " + names + "; name one with --interface to announce on it";
    text += ": none is up with an IPv4 address";
    if (!names.empty())
        text += "; " + names;
    return text;
}

void RoomAnnouncer::begin(const Announcement &announcement)
{
    withdraw();
    m_active = true;
    m_name = cleanUtf8(announcement.name, kMaxInstanceBytes);
    m_port = announcement.port;
    m_txt = announcement.txt;
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    m_lastUnavailable.reset();
}

void RoomAnnouncer::setInterfaceChoice(InterfaceChoice choice)
{
    m_choice = std::move(choice);
    if (m_active)
        refresh(false);
}

void RoomAnnouncer::tellUnavailable(const Unannounced &why)
{
    // Once for each reason, not on every check.
    if (m_lastUnavailable == why)
        return;
    m_lastUnavailable = why;
    emit unavailable(why);
}

Unannounced RoomAnnouncer::noInterface(const std::vector<InterfaceFacts> &all) const
{
    Unannounced why;
    for (SkippedInterface &skipped : skippedInterfaces(all, m_choice))
        if (skipped.connected)
            why.interfaces.push_back(std::move(skipped));
    why.cause = Unannounced::Cause::NotChosen;
    if (why.interfaces.empty()) {
        why.cause = Unannounced::Cause::NotConnected;
        for (SkippedInterface &skipped : skippedInterfaces(all, m_choice))
            if (skipped.why == SkippedInterface::Why::Down ||
                skipped.why == SkippedInterface::Why::NoAddress)
                why.interfaces.push_back(std::move(skipped));
    }
    return why;
}

void RoomAnnouncer::setOnline(int online)
{
    m_txt.online = online;
    // While the timer runs, only the stored count changes. With the last update at 0 ms, a join at
    // 300 ms starts a 700 ms timer; joins at 500 and 900 ms just replace the count, and the timer
    // sends the latest at 1000 ms.
    if (!m_active || m_updateTimer.isActive())
        return;
    const qint64 since = m_sinceUpdate.elapsed();
    if (since >= kMinUpdateMs)
        pushCount();
    else
        m_updateTimer.start(int(kMinUpdateMs - since));
}

void RoomAnnouncer::checkInterfaces() { refresh(false); }

} // namespace discovery
