// The chat window fed by a scripted server over loopback TCP: how many chat
// lines a second the window takes during a burst of short lines and one of
// 1,000-byte lines (each wraps into many rows), how long the event loop is
// held at worst meanwhile (the longest a click or a key would wait), how long
// online lists of 1,000, 100,000 and 1,000,000 items take to show, how long a
// room of 10,000 takes to apply (everyone arriving at once, with a notice for
// each; then one more joining, one leaving), and the process's memory
// afterwards.
//
// The server runs on a thread of its own with plain blocking sockets, so that
// it never competes with the window for its event loop. The window is shown
// (on the offscreen platform unless QT_QPA_PLATFORM says otherwise), so layout
// and painting count.
//
// Run by hand: bench_window [short lines] [1,000-byte lines]   (100000 and 3000
// unless given; 0 leaves a burst out)

#include "BenchSupport.h"
#include "Protocol.h"
#include "Unit1.h"
#include "WireText.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QListWidget>
#include <QApplication>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Runs the event loop until `done` holds, ticking a timer every millisecond;
// returns the worst lateness of a tick, in ms: the longest the loop was held
// by one piece of work, and so the longest a click would have waited.
struct Run {
    double elapsedMs = 0;
    double worstStallMs = 0;
    bool finished = false;
};

Run runUntil(const std::function<bool()> &done, int limitMs = 120000)
{
    Run run;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        run.worstStallMs = std::max(
            run.worstStallMs, std::chrono::duration<double, std::milli>(now - last).count() - 1.0);
        last = now;
        if (done()) {
            run.finished = true;
            loop.quit();
        } else if (msSince(start) > limitMs) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    run.elapsedMs = msSince(start);
    return run;
}

// A chat line as a busy room makes them: a nickname, "說: " and some text;
// with `bytes`, the text goes on, Chinese and English words, to that many bytes.
std::string chatLine(std::size_t n, std::size_t bytes = 0)
{
    std::string line = "\xA4\x70\xA9\xFA"; // 小明
    line += std::to_string(n % 97);
    line += protocol::kSaid;
    line += "line ";
    line += std::to_string(n);
    line += " \xA7\x41\xA6\x6E, the quick brown fox jumps over the lazy dog";
    static const std::string words[] = {" \xA4\xB5\xA4\xD1", " weather", " \xAB\xDC\xA6\x6E",
                                        " lunch", " \xA7\xDA\xAD\xCC"}; // 今天 很好 我們
    for (std::size_t i = 0; line.size() + words[i % std::size(words)].size() <= bytes; ++i)
        line += words[i % std::size(words)];
    if (line.size() < bytes)
        line.append(bytes - line.size(), '.');
    return line;
}

// The window joined without a nickname (there is no dialog here), so its own
// item is the one with an empty nickname: `withOwn` puts it first, and the
// lists after it then tell who came and went, as in a real room.
std::string onlineList(std::size_t items, bool shortItems, bool withOwn = false,
                       std::size_t first = 0)
{
    std::string list;
    if (withOwn) {
        // This window's own join, under the nickname it joined with: the
        // client takes the first list that holds it as where arrivals count from.
        list += "\"Alice";
        list += protocol::kFrom;
        list += "127.0.0.1\"";
    }
    for (std::size_t i = first; i < first + items; ++i) {
        if (!list.empty())
            list += protocol::kLF;
        if (shortItems) {
            list += "\"x\"";
        } else {
            list += '"';
            list += "user" + std::to_string(i);
            list += protocol::kFrom;
            list += "192.168." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
            list += '"';
        }
    }
    return protocol::onlineListMessage(list);
}

int rowCount(const TForm1 &form)
{
    return static_cast<const QAbstractItemView *>(form.ListBox1)->model()->rowCount();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's remembered settings (font size) from a folder of the bench's
    // own, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const std::size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t longLines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;

    bench::ScriptedServer server;
    ui::ProgramParts parts;
    TForm1 form(parts);
    // Joined as a participant whose mentions it looks for in every line laid
    // in, as in a chat; the lines never name her.
    form.setParticipant("Alice", "Alice");
    form.show();
    form.ClientSocket1.Address = "127.0.0.1";
    form.ClientSocket1.Port = server.port();
    form.ClientSocket1.Open();
    if (!runUntil([&] { return form.ClientSocket1.Connected(); }, 5000).finished) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    std::printf("window on %s, rss at start %ld KiB\n", qPrintable(QApplication::platformName()),
                rssKiB());

    // Lines: each burst is written in one go; the window takes it as it comes.
    // Timed from the first write until the last line is in the transcript.
    // Lines are numbered on from one burst to the next, so that each burst's
    // last line is its own.
    std::size_t numbered = 0;
    const auto burst = [&](const char *what, std::size_t count, std::size_t bytes) {
        if (count == 0)
            return;
        std::string wire;
        for (std::size_t i = numbered; i < numbered + count; ++i)
            wire += protocol::chatLineMessage(chatLine(i, bytes));
        numbered += count;
        const std::size_t wireBytes = wire.size();
        const int before = form.Memo1->document()->blockCount();
        const QString last = text::fromWire(chatLine(numbered - 1, bytes));
        // A bounded transcript may drop lines from its top: the last line is
        // what counts.
        const auto shown = [&] { return form.Memo1->document()->lastBlock().text() == last; };
        server.write(std::move(wire));
        const Run run = runUntil(shown);
        std::printf("%s: %zu (%.1f MB) in %.0f ms = %.0f lines/s, worst event-loop stall "
                    "%.1f ms, blocks %d -> %d, rss %ld KiB%s\n",
                    what, count, wireBytes / 1e6, run.elapsedMs, count / (run.elapsedMs / 1000.0),
                    run.worstStallMs, before, form.Memo1->document()->blockCount(), rssKiB(),
                    run.finished ? "" : " (NOT FINISHED)");
    };
    burst("lines", lines, 0);
    burst("lines of 1000 bytes", longLines, 1000);

    // Online lists of growing size, as one message each.
    const struct {
        std::size_t items;
        bool shortItems;
    } lists[] = {{1000, false}, {100000, false}, {1000000, true}};
    for (const auto &list : lists) {
        // A list of one first, so that the row count tells when this one shows.
        server.write(onlineList(1, true));
        runUntil([&] { return rowCount(form) <= 1 && server.drained(); });
        const std::string message = onlineList(list.items, list.shortItems);
        server.write(message);
        const int expected = static_cast<int>(std::min<std::size_t>(list.items, 100000));
        const bool bounded = list.items > 100000;
        const Run run = runUntil([&] {
            const int rows = rowCount(form);
            return rows == static_cast<int>(list.items) || (bounded && rows == expected);
        });
        std::printf("list: %zu items (%zu bytes) shown as %d rows in %.1f ms, worst stall %.1f "
                    "ms, rss %ld KiB%s\n",
                    list.items, message.size(), rowCount(form), run.elapsedMs, run.worstStallMs,
                    rssKiB(), run.finished ? "" : " (NOT FINISHED)");
    }

    // A room of ten thousand: everyone arriving in one list (a notice each),
    // then one more joining, then one leaving. Timed until the rows show (the
    // list applied) and until the last notice is in the transcript, which
    // lays notices in a few thousand a turn; the worst stall is the longest
    // the window was held meanwhile.
    constexpr std::size_t kRoom = 10000;
    server.write(onlineList(0, false, true));
    runUntil([&] { return rowCount(form) == 1 && server.drained(); });
    const struct {
        const char *what;
        std::size_t others;
        std::size_t first;
        std::string notice; // the last notice the list brings
    } room[] = {{"everyone arrives", kRoom - 1, 0, protocol::enteredNotice("user9998")},
                {"one more joins", kRoom, 0, protocol::enteredNotice("user9999")},
                {"one leaves", kRoom - 1, 1, protocol::leftNotice("user0")}};
    for (const auto &step : room) {
        const std::string message = onlineList(step.others, false, true, step.first);
        const QString notice = text::fromWire(step.notice);
        const int rows = static_cast<int>(step.others + 1);
        const Clock::time_point start = Clock::now();
        double shownMs = -1;
        server.write(message);
        const Run run = runUntil([&] {
            if (shownMs < 0 && rowCount(form) == rows)
                shownMs = msSince(start);
            return shownMs >= 0 && form.Memo1->document()->lastBlock().text().endsWith(notice);
        });
        std::printf("room of %d, %s (%zu bytes): list shown in %.1f ms, notices in %.1f ms, "
                    "worst stall %.1f ms, rss %ld KiB%s\n",
                    rows, step.what, message.size(), shownMs, run.elapsedMs, run.worstStallMs,
                    rssKiB(), run.finished ? "" : " (NOT FINISHED)");
    }
    form.ClientSocket1.Close();
    return 0;
}
