#pragma once

// What the connection dialog hands to the chat session when its first button is
// pressed, and what it is given to show when it comes up: values, so neither
// window writes the other's fields.

#include "LanInterfaces.h"
#include "RoomAccess.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct ConnectionChoice {
    enum class Mode { Client, Host };

    Mode mode = Mode::Client;
    // Big5 bytes, as the boxes held them at the press.
    std::string nickname;
    // The server's address in client mode; in host mode the session joins its
    // own server at the local host address, looked up afresh.
    std::string address;
    // From 1 to 65535: the dialog refuses anything else.
    std::uint16_t port = 0;
    // Client mode: 加密連線 ticked (the session also takes TLS where the
    // room's record says so, or the address is pinned).
    bool secure = false;
    // Host mode: the room's password as its salted hash, or none (the
    // password itself is never kept).
    std::shared_ptr<const server::RoomPassword> roomPassword;
};

// What the dialog shows when it is created: the machine's name as the
// nickname, unless the values of the last connection made say otherwise.
struct DialogDefaults {
    ConnectionChoice::Mode mode = ConnectionChoice::Mode::Client;
    QString nickname;
    QString address;
    std::uint16_t port = 7878;
    // The servers of the last client connections, newest first.
    std::vector<std::pair<QString, std::uint16_t>> recent;
    // Interfaces the search for rooms may use besides the LAN cards, and LAN
    // cards it is not to use.
    discovery::InterfaceChoice interfaces;
};

} // namespace ui
