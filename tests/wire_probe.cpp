// A third participant for the test of the real program: it joins the chat on
// 127.0.0.1 like any client and checks what the server sends it, byte for byte.
//
//   wire_probe PORT PROBE_NAME HOST_NAME CLIENT_NAME HOST_LINE CLIENT_LINE DEADLINE_MS
//
// Names and lines are given as UTF-8 and compared in Big5. Once its join has
// been answered with an online list of exactly HOST_NAME, CLIENT_NAME and
// PROBE_NAME (each from 127.0.0.1, in that order) it prints "joined"; it then
// waits for the chat lines "[站長]:說: HOST_LINE" and "CLIENT_NAME說: CLIENT_LINE".
// It leaves and exits 0 once it has all three; after DEADLINE_MS it prints what
// is missing and every byte it received, in hex, and exits 1. Exit 2: bad use.

#include "OnlineList.h"
#include "Protocol.h"
#include "ReceiveBuffer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            out += (i % 32 == 0) ? '\n' : ' ';
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

bool toBig5(const char *utf8, std::string &out)
{
    QStringEncoder encoder("windows-950");
    if (!encoder.isValid())
        return false;
    const QByteArray bytes = encoder.encode(QString::fromUtf8(utf8));
    if (encoder.hasError())
        return false;
    out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

void print(const char *label, const std::string &bytes)
{
    std::printf("%s (%zu bytes):\n%s\n", label, bytes.size(), hex(bytes).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s PORT PROBE_NAME HOST_NAME CLIENT_NAME HOST_LINE CLIENT_LINE "
                     "DEADLINE_MS\n",
                     argv[0]);
        return 2;
    }
    bool portOk = false;
    const quint16 port = QByteArray(argv[1]).toUShort(&portOk);
    bool deadlineOk = false;
    const int deadlineMs = QByteArray(argv[7]).toInt(&deadlineOk);
    std::string probe, host, client, hostLine, clientLine;
    if (!portOk || port == 0 || !deadlineOk || deadlineMs <= 0 || !toBig5(argv[2], probe) ||
        !toBig5(argv[3], host) || !toBig5(argv[4], client) || !toBig5(argv[5], hostLine) ||
        !toBig5(argv[6], clientLine)) {
        std::fprintf(stderr, "bad arguments (or no Big5 codec)\n");
        return 2;
    }

    const std::vector<std::string> expectedList{protocol::onlineItem(host, "127.0.0.1"),
                                                protocol::onlineItem(client, "127.0.0.1"),
                                                protocol::onlineItem(probe, "127.0.0.1")};
    const std::string expectedHostLine =
        protocol::composeChatLine(protocol::kHostSpeaker, hostLine);
    const std::string expectedClientLine = protocol::composeChatLine(client, clientLine);

    QTcpSocket socket;
    protocol::ReceiveBuffer buffer;
    std::string received;
    bool listed = false, hostSaid = false, clientSaid = false;
    int result = 1;

    const auto finish = [&](int code) {
        result = code;
        if (socket.state() == QAbstractSocket::ConnectedState) {
            const std::string leave = protocol::leaveMessage();
            socket.write(leave.data(), static_cast<qint64>(leave.size()));
            socket.waitForBytesWritten(1000);
            socket.disconnectFromHost();
        }
        app.exit(code);
    };

    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] {
        const std::string join = protocol::joinMessage(probe);
        socket.write(join.data(), static_cast<qint64>(join.size()));
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        const QByteArray bytes = socket.readAll();
        const std::string chunk(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        received += chunk;
        std::vector<protocol::Fields> messages;
        buffer.append(chunk, messages);
        for (const protocol::Fields &fields : messages) {
            try {
                const std::int32_t code = protocol::messageCode(fields);
                if (code == protocol::kOnlineList &&
                    protocol::readOnlineList(protocol::field(fields, 1)) == expectedList) {
                    if (!listed) {
                        std::printf("joined\n");
                        std::fflush(stdout);
                    }
                    listed = true;
                } else if (code == protocol::kChatLine) {
                    const std::string &line = protocol::field(fields, 1);
                    hostSaid = hostSaid || line == expectedHostLine;
                    clientSaid = clientSaid || line == expectedClientLine;
                }
            } catch (const protocol::ChatError &error) {
                std::printf("malformed message: %s\n", error.what());
            }
        }
        if (listed && hostSaid && clientSaid) {
            std::printf("ok\n");
            finish(0);
        }
    });
    QObject::connect(
        &socket, &QTcpSocket::errorOccurred, &socket, [&](QAbstractSocket::SocketError) {
            std::printf("socket: %s\n", socket.errorString().toLocal8Bit().constData());
        });

    QTimer::singleShot(deadlineMs, &app, [&] {
        std::printf("deadline passed; missing:%s%s%s\n", listed ? "" : " the online list",
                    hostSaid ? "" : " the host's line", clientSaid ? "" : " the client's line");
        std::string list;
        for (const std::string &item : expectedList)
            list += item + '\n';
        print("expected list items", list);
        print("expected host line", expectedHostLine);
        print("expected client line", expectedClientLine);
        print("received", received);
        finish(1);
    });

    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    app.exec();
    std::fflush(stdout);
    return result;
}
