#include "AppShell.h"
#include "ChatSession.h"
#include "FindCommand.h"
#include "Settings.h"
#include "ServerThread.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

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
    options.namedInterfaces = ui::Settings().namedInterfaces();
    return discovery::runFind(options, stdout, stderr);
}

} // namespace

int main(int argc, char **argv)
{
    if (discovery::wantsFind(argc, argv))
        return find(argc, argv);
    server::ServerThread::preferPlainDispatcher();
    QApplication app(argc, argv);
    app.setApplicationName(ui::applicationTitle());
    app.setWindowIcon(ui::applicationIcon());
    // The menu entry the program is installed with: task bars take its name
    // and icon for the program's windows.
    app.setDesktopFileName(QStringLiteral("lanchat"));
    // The dialog is hidden, never the last window: the program ends when the
    // chat window closes.
    app.setQuitOnLastWindowClosed(false);

    TForm1 Form1;
    TForm2 Form2(ui::ChatSession::dialogDefaults(Form1), Form1.boxes());
    ui::ChatSession session(Form1, Form2);
    QObject::connect(&Form1, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    Form1.show();
    return app.exec();
}
