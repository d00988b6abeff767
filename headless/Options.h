#pragma once

// The command line of the headless server:
//
//   lanchat-server [--port N] [--quiet] [--name NAME] [--interface IF]... [--no-announce]
//                  [--history N] [--tls-cert FILE --tls-key FILE] [--password-file FILE]
//                  [--no-plain] [--control PATH]
//   lanchat-server --help | --version
//   lanchat-server ctl [--control PATH] COMMAND ...   (ControlSocket.h; main hands it over)
//
// "--port N" and "--port=N" both work, and so for the other options with a
// value. N is a plain decimal number from 1 to
// 65535: digits only, no sign, no blanks, no leading zero, so that a port given
// by mistake ("-1", "0x1EC6", "7878 ") is refused rather than read as something
// else.

#include "SocketError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace headless {

// The port the server listens on when none is given; the dialog offers the same.
inline constexpr std::uint16_t kDefaultPort = 7878;
// A room's name on the LAN is one DNS label.
inline constexpr std::size_t kMaxNameBytes = 63;
// The most lines --history takes: what a room keeps at most.
inline constexpr int kMaxHistory = 1000;

struct Options {
    enum class Action { Run, Help, Version, Fail };

    Action action = Action::Run;
    std::uint16_t port = kDefaultPort;
    bool quiet = false;
    // The room's name on the LAN (UTF-8); empty: the machine's name.
    std::string name;
    // Interfaces the room is announced on besides the LAN interfaces
    // (a container bridge, a VPN tunnel, a virtual link), by name.
    std::vector<std::string> interfaces;
    // Not announced on the LAN at all.
    bool noAnnounce = false;
    // The last lines a joiner gets of what was said before it came; 0: none.
    int history = 50;
    // The room's certificate and key (both or neither); neither: its own,
    // kept in its state folder.
    std::string tlsCertificate;
    std::string tlsKey;
    // A file whose first line is the room's password (never on the command
    // line, where every user of the machine could read it).
    std::string passwordFile;
    // Plain connections are refused.
    bool noPlain = false;
    // The control socket's path (--control); empty: in the runtime folder.
    std::string control;
    // What was wrong, for Action::Fail: one sentence without the program's name.
    std::string error;
};

using net::parsePort;

// `arguments` without the program's own name.
Options parseOptions(const std::vector<std::string_view> &arguments);

std::string usageText();

} // namespace headless
