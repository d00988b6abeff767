// Prints the text on the X clipboard as UTF-8, for the test of the real
// program: what a user copies out of a window is what the window shows.
//
//   clipboard_probe
//
// Exit 1, printing nothing, when the clipboard holds no text: the caller polls
// until the copy has been made and keeps what is printed, so a try made too
// early must add nothing to it.

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
    if (text.isEmpty())
        return 1;
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
