#include "AppShell.h"
#include "ChatSession.h"
#include "ServerThread.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

int main(int argc, char **argv)
{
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
