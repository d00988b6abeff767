// The Big5 edge on its own: how many received lines a second it decodes for
// the window (per line, as each arrives), and how many typed lines a second it
// encodes with the checks the window makes before sending one.
//
// Run by hand: bench_text [seconds per case]

#include "WireText.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `step` over `items` until `seconds` have passed; returns items a second.
template <typename Item, typename Step>
double rate(const std::vector<Item> &items, double seconds, Step step)
{
    std::size_t done = 0;
    std::size_t sink = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        for (const Item &item : items)
            sink += step(item);
        done += items.size();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 42)
        std::puts("");
    return static_cast<double>(done) / elapsed;
}

std::vector<std::string> repeated(const std::string &line, int count)
{
    return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;

    // A chat line as the server relays it: "小明說: 你好, ..." and its kin.
    const std::string ascii = "Ann: the quick brown fox jumps over the lazy dog, 12345";
    const std::string mixed = "\xA4\x70\xA9\xFA\xBB\xA1\x3A\x20\xA7\x41\xA6\x6E, the quick "
                              "brown fox jumps over the lazy dog";
    std::string chinese = "\xA4\x70\xA9\xFA\xBB\xA1\x3A\x20";
    for (int i = 0; i < 30; ++i)
        chinese += "\xA7\x41\xA6\x6E";
    std::string broken = mixed;
    broken[5] = '\xFF';
    broken += '\xA4';

    struct DecodeCase {
        const char *name;
        std::string line;
    };
    const DecodeCase decodes[] = {
        {"ASCII line (55 bytes)", ascii},
        {"mixed line (57 bytes)", mixed},
        {"Chinese line (128 bytes)", chinese},
        {"mixed line with bad bytes", broken},
    };
    std::printf("decode (fromWire), lines a second:\n");
    for (const DecodeCase &c : decodes) {
        const double perSecond = rate(repeated(c.line, 1000), seconds, [](const std::string &line) {
            return static_cast<std::size_t>(text::fromWire(line).size());
        });
        std::printf("  %-28s %12.0f\n", c.name, perSecond);
    }

    struct EncodeCase {
        const char *name;
        QString line;
    };
    const EncodeCase encodes[] = {
        {"ASCII line", QString::fromStdString(ascii)},
        {"Chinese line", text::fromWire(chinese)},
        {"line with best fits", QStringLiteral("café ¢ naïve, the quick brown fox")},
        {"line with an emoji", QStringLiteral("你好😀 the quick brown fox")},
    };
    std::printf("encode (unsendable, toWire, bestFits), lines a second:\n");
    for (const EncodeCase &c : encodes) {
        const std::vector<QString> lines(1000, c.line);
        const double perSecond = rate(lines, seconds, [](const QString &line) {
            return static_cast<std::size_t>(text::unsendable(line).size()) +
                   text::toWire(line).size() +
                   static_cast<std::size_t>(text::bestFits(line).size());
        });
        std::printf("  %-28s %12.0f\n", c.name, perSecond);
    }
    return 0;
}
