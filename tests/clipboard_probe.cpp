// Prints the text on the X clipboard as UTF-8, for the test of the real
// program: what a user copies out of a window is what the window shows.
//
//   clipboard_probe
//
// Exit 1 when the clipboard holds no text.

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    return text.isEmpty() ? 1 : 0;
}
