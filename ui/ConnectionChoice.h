#pragma once

// What the connection dialog hands to the chat window when its first button is
// pressed: one value, so neither window writes the other's fields.

#include <string>

namespace ui {

struct ConnectionChoice {
    enum class Mode { Client, Host };

    Mode mode = Mode::Client;
    // Big5 bytes, as the boxes held them at the press.
    std::string nickname;
    // The server's address in client mode; in host mode the window joins its own
    // server at the local host address, looked up afresh.
    std::string address;
    int port = 0;
};

} // namespace ui
