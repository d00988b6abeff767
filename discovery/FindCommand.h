#pragma once

// `lanchat --find [--probe] [--port N] [--interface NAME[,NAME]]`: the rooms
// found on the LAN, printed for
// a script or a person at a terminal, without a window.
//
// It listens for announced rooms until the daemon has told every room it knows
// of, for at most kFindMs (the whole wait where no daemon answers), and, with
// --probe, searches the attached subnets on the port as well, until the search
// is done; then it prints one line per room, fields separated by tabs:
//
//   address  port  host nickname  number online  announced | not announced
//
// An unknown nickname or count is "-". Where rooms cannot be listed (no Avahi),
// one line on standard error says why; with --probe, a line for each interface
// (or subnet) the search leaves out says why, there too, so that standard
// output stays the rooms alone. It exits 0 whatever it found.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace discovery {

class FoundRooms;
struct SkippedInterface;

// A room that announces itself is seen within this long of asking; the daemon
// usually tells all it knows well before.
inline constexpr int kFindMs = 3000;

struct FindOptions {
    bool probe = false;
    std::uint16_t port = 7878;
    // Interfaces the search may use besides the LAN interfaces (the setting).
    std::vector<std::string> namedInterfaces;
    // LAN interfaces the search is not to use (the setting).
    std::vector<std::string> excludedInterfaces;
    int waitMs = kFindMs;
};

// The command line after the program's name, when it asks for --find:
// "--find", "--probe", "--port N" (or "--port=N"), "--interface NAME[,NAME]"
// (or "--interface=..."), in any order; the interfaces named go into
// namedInterfaces. Sets `error` for anything else among them.
bool wantsFind(int argc, char **argv);
FindOptions parseFindOptions(int argc, char **argv, std::string &error);

// Needs a QCoreApplication; returns the exit status.
int runFind(const FindOptions &options, std::FILE *out, std::FILE *err);

// The lines runFind prints for `rooms`.
std::string findLines(const FoundRooms &rooms);

// The lines runFind prints on standard error for what the search leaves out:
// "lanchat: not searched: docker0 (a container bridge); --interface docker0
// searches it".
std::string skippedLines(const std::vector<SkippedInterface> &skipped);

} // namespace discovery
