#pragma once

// What both systems' room browsers do with the instances of a room (the
// same room seen on several interfaces, or under several announced names):
// the room shown is the instance resolved first, and the room is gone once
// none of them is resolved. Private to the browsers.

#include "RoomBrowser.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace discovery {

// Tells `owner` what `room` now is in `instances` (cleaned room name -> its
// instances, each with `resolved`, `order` and `room`): seen as its earliest
// resolved instance, or gone, dropped from `instances` once it has none left.
template <typename Instances>
void showBrowsedRoom(std::map<std::string, Instances> &instances, const std::string &room,
                     RoomBrowser &owner)
{
    const auto found = instances.find(room);
    const typename Instances::mapped_type *shown = nullptr;
    if (found != instances.end())
        for (const auto &[key, instance] : found->second)
            if (instance.resolved && (!shown || instance.order < shown->order))
                shown = &instance;
    if (shown) {
        emit owner.roomSeen(shown->room);
        return;
    }
    if (found != instances.end() && found->second.empty())
        instances.erase(found);
    emit owner.roomGone(room);
}

// Drops every instance of `instances`, each handed to `release` first (what
// the system still does for it is given up), and tells `owner` that each
// room shown is gone.
template <typename Instances, typename Release>
void forgetBrowsedRooms(std::map<std::string, Instances> &instances, Release release,
                        RoomBrowser &owner)
{
    std::vector<std::string> shown;
    for (const auto &[room, ofRoom] : instances)
        if (std::any_of(ofRoom.begin(), ofRoom.end(),
                        [](const auto &entry) { return entry.second.resolved; }))
            shown.push_back(room);
    for (auto &[room, ofRoom] : instances)
        for (auto &[key, instance] : ofRoom)
            release(instance);
    instances.clear();
    for (const std::string &room : shown)
        emit owner.roomGone(room);
}

} // namespace discovery
