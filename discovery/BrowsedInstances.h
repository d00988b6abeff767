#pragma once

// What both systems' room browsers do with the instances of one room (the
// same room seen on several interfaces, or under several announced names):
// the room shown is the instance resolved first, and the room is gone once
// none of them is resolved. Private to the browsers.

#include "RoomBrowser.h"

#include <map>
#include <string>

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

} // namespace discovery
