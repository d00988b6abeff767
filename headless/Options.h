#pragma once

// The command line of the headless server:
//
//   lanchat-server [--port N] [--quiet]
//   lanchat-server --help | --version
//
// "--port N" and "--port=N" both work. N is a plain decimal number from 1 to
// 65535: digits only, no sign, no blanks, no leading zero, so that a port given
// by mistake ("-1", "0x1EC6", "7878 ") is refused rather than read as something
// else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace headless {

// The port the server listens on when none is given; the dialog offers the same.
inline constexpr std::uint16_t kDefaultPort = 7878;

struct Options {
    enum class Action { Run, Help, Version, Fail };

    Action action = Action::Run;
    std::uint16_t port = kDefaultPort;
    bool quiet = false;
    // What was wrong, for Action::Fail: one sentence without the program's name.
    std::string error;
};

std::optional<std::uint16_t> parsePort(std::string_view text);

// `arguments` without the program's own name.
Options parseOptions(const std::vector<std::string_view> &arguments);

std::string usageText();

} // namespace headless
