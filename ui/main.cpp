#include "AppShell.h"
#include "ChatSession.h"
#include "FindCommand.h"
#include "Settings.h"
#include "ServerThread.h"
#include "Unit1.h"

#include <QApplication>
#include <QCoreApplication>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// On Windows lanchat.exe is a window program, with no console of its own:
// what it prints without a window goes to the console it was started from,
// when there is one, as UTF-8. (Elsewhere the streams are the terminal's.)
void useStartingConsole()
{
#ifdef _WIN32
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    ::SetConsoleOutputCP(CP_UTF8);
#endif
}

// `lanchat --find [--probe] [--port N]`: the rooms on the LAN, printed, with
// no window (so no display is needed).
int find(int argc, char **argv)
{
    std::string error;
    discovery::FindOptions options = discovery::parseFindOptions(argc, argv, error);
    if (!error.empty()) {
        std::fprintf(stderr, "lanchat: %s\n", error.c_str());
        return 2;
    }
    QCoreApplication app(argc, argv);
    // The setting's interfaces, and those named on the command line, which
    // are searched even where the setting leaves them out.
    const discovery::InterfaceChoice setting = ui::Settings().interfaceChoice();
    std::vector<std::string> named = setting.named;
    named.insert(named.end(), options.namedInterfaces.begin(), options.namedInterfaces.end());
    options.namedInterfaces = named;
    for (const std::string &name : setting.excluded)
        if (std::find(named.begin(), named.end(), name) == named.end())
            options.excludedInterfaces.push_back(name);
    return discovery::runFind(options, stdout, stderr);
}

constexpr char kUsage[] =
    "Usage: lanchat [--help | --version | --find [--probe] [--port N] [--interface IF]]\n"
    "LanChat, a chat room for the local network, in a window. Its connection\n"
    "dialog asks for the mode (Client/Server), the nickname, the server's address\n"
    "and the port.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --find      print the rooms announced on the LAN, with no window\n"
    "  --probe     with --find: also search the attached subnets (up to 1,024\n"
    "              addresses each) for rooms that do not announce themselves\n"
    "  --port N    with --find --probe: the port to search on (default 7878)\n"
    "  --interface IF\n"
    "              with --find --probe: search IF's subnets too, though it is no\n"
    "              network card (a bridge, a tunnel); several separated by commas\n"
    "\n"
    "Qt's own options (-platform, -display, ...) are taken as Qt takes them.\n";

// --help and --version are answered before anything needs a display.
bool answeredWithoutWindow(int argc, char **argv, int &status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            status = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lanchat %s\n", LANCHAT_VERSION);
            status = 0;
            return true;
        }
    }
    return false;
}

// An option of ours ("--" and a word) that the window does not take: --find's
// own options without --find, or one nobody takes. Qt's options have one dash.
// Refused before anything needs a display, with the usage, rather than
// ignored with the window opened as if it had not been given.
bool refusedOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--"))
            continue;
        const std::string_view name = argument.substr(0, argument.find('='));
        if (name == "--probe" || name == "--port" || name == "--interface")
            std::fprintf(stderr, "lanchat: %s goes with --find\n", std::string(name).c_str());
        else
            std::fprintf(stderr, "lanchat: unknown option '%s'\n", std::string(argument).c_str());
        std::fputs(kUsage, stderr);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        useStartingConsole();
    if (int status = 0; answeredWithoutWindow(argc, argv, status))
        return status;
    if (discovery::wantsFind(argc, argv))
        return find(argc, argv);
    if (refusedOption(argc, argv))
        return 2;

    server::ServerThread::preferPlainDispatcher();
    QApplication app(argc, argv);
    app.setApplicationName(ui::applicationTitle());
    app.setApplicationVersion(QStringLiteral(LANCHAT_VERSION));
    app.setWindowIcon(ui::applicationIcon());
    // The menu entry the program is installed with: task bars take its name
    // and icon for the program's windows.
    app.setDesktopFileName(QStringLiteral("lanchat"));
    // Qt's own texts (the boxes' buttons, the file dialog) in Chinese too.
    ui::loadQtTranslations(app);
    // The dialog is hidden, never the last window: the program ends when the
    // chat window closes.
    app.setQuitOnLastWindowClosed(false);

    // The program's parts, the window and the dialog, bound to each other.
    ui::ChatSession session;
    TForm1 &Form1 = session.window();
    QObject::connect(&Form1, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    Form1.show();
    return app.exec();
}
