#pragma once

// The parts of one run of the program that the chat window works with, made
// before the window and owned by the chat session (ChatSession), which binds
// them: the window is given them and creates none of them.
//
// - boxes: the one error box and the notices, for every part below;
// - settings: what the program remembers between runs;
// - roomThread: host mode's chat room, on a thread of its own while it is
//   open (the window's ServerSocket1);
// - localHost: this machine's name and the addresses others reach it at (the
//   window's TcpServer1); a test pins its sources before the dialog takes its
//   defaults from it;
// - client: the connection to a chat server in both modes, its socket the
//   window's ClientSocket1. The window is its view, so it is made as the
//   window's construction begins and ends with the window (TForm1's
//   constructor and destructor): it never tells a window that is not there.
//
//   auto parts = std::make_unique<ui::ProgramParts>();
//   ui::ChatSession session(std::move(parts));   // the window, the dialog, the bindings

#include "AppShell.h"
#include "ClientSession.h"
#include "HostLookup.h"
#include "ServerThread.h"
#include "Settings.h"

#include <optional>

namespace ui {

// Thread: the main thread; the room hands its Room to the server thread.
struct ProgramParts {
    ProgramParts() = default;
    ProgramParts(const ProgramParts &) = delete;
    ProgramParts &operator=(const ProgramParts &) = delete;

    // First: the room thread reports through them up to the room's close, so
    // they outlive it.
    MessageBoxes boxes;
    Settings settings;
    server::ServerThread roomThread{boxes};
    net::TTcpServer localHost;
    // Empty outside the window's life (see above).
    std::optional<client::ClientSession> client;
};

} // namespace ui
