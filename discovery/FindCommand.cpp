/*
 * Turns command-line arguments into a search for rooms and its result into text. parseFindOptions
 * fills a FindOptions, and runFind drives a RoomFinder from a local event loop with it. Two flags
 * decide when that loop ends, one for the listening and one for the subnet search, and signals and
 * a timer set them. Only after the loop has ended are the finder's rooms read and printed, so the
 * output is one snapshot and not a running log.
 */
#include "FindCommand.h"

#include "FoundRooms.h"
#include "LanInterfaces.h"
#include "RoomFinder.h"
#include "Ipv4.h"

#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <string_view>
#include <utility>

namespace discovery {

// Only an argument that is exactly "--find" counts, at any position after the program's name.
bool wantsFind(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--find")
            return true;
    return false;
}

// Stops at the first bad argument and returns the options read up to there, so a caller has to
// look at `error` before using them. `error` is not cleared on success: pass it in empty. A
// repeated --port replaces the earlier one, while repeated --interface arguments add up.
FindOptions parseFindOptions(int argc, char **argv, std::string &error)
{
    FindOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // A view into argv, set only by the two --port forms; the other branches continue or
        // return before it is parsed.
        std::string_view port;
        if (argument == "--find") {
            continue;
        } else if (argument == "--probe") {
            options.probe = true;
            continue;
        } else if (argument == "--port") {
            if (i + 1 == argc) {
                error = "--port needs a port number from 1 to 65535";
                return options;
            }
            // Takes the next argument whatever it looks like, so "--port --probe" is reported as
            // an invalid port "--probe".
            port = argv[++i];
        } else if (argument.starts_with("--port=")) {
            port = argument.substr(7);
        } else if (argument == "--interface" || argument.starts_with("--interface=")) {
            std::string names;
            // "--interface=" is 12 characters long, so "--interface=eth0" leaves "eth0". As the
            // last argument, a bare --interface leaves `names` empty.
            if (argument != "--interface")
                names = std::string(argument.substr(12));
            else if (i + 1 < argc)
                names = argv[++i];
            const std::vector<std::string> named = interfaceNames(names);
            if (named.empty()) {
                error = "--interface needs an interface's name";
                return options;
            }
            options.namedInterfaces.insert(options.namedInterfaces.end(), named.begin(),
                                           named.end());
            continue;
        } else {
            error = "unexpected argument '" + std::string(argument) + "' with --find";
            return options;
        }
        const std::optional<std::uint16_t> value = net::parsePort(port);
        if (!value) {
            error = "invalid port '" + std::string(port) + "': give a whole number from 1 to 65535";
            return options;
        }
        options.port = *value;
    }
    return options;
}

std::string findLines(const FoundRooms &rooms)
{
    std::string text;
    for (const FoundRoom &room : rooms.rooms()) {
        // Both branches give a std::string by value; the reference keeps that temporary alive
        // until the end of the iteration.
        const std::string &who = room.shownName().empty() ? std::string("-") : room.shownName();
        // An unknown count prints "-", which keeps it apart from a known count of 0.
        text += room.address + '\t' + std::to_string(room.port) + '\t' + who + '\t' +
                (room.online ? std::to_string(*room.online) : std::string("-")) + '\t' +
                (room.announced() ? "announced" : "not announced") + '\n';
    }
    return text;
}

std::string skippedLines(const std::vector<SkippedInterface> &skipped)
{
    std::string text;
    for (const SkippedInterface &entry : skipped) {
        text += "lanchat: not searched: " + describe(entry);
        // The hint is given only where naming the interface could help: one that is down, has no
        // address or has too large a subnet would still not be searched.
        if (entry.connected && (entry.why == SkippedInterface::Why::LeftOut ||
                                entry.why == SkippedInterface::Why::Excluded))
            text += "; --interface " + entry.name + " searches it";
        text += '\n';
    }
    return text;
}

int runFind(const FindOptions &options, std::FILE *out, std::FILE *err)
{
    RoomFinder finder;
    // Declared after the finder, so it is destroyed first and takes the connections made with it
    // as context along; the lambdas are then not called while the finder goes away.
    QEventLoop loop;
    bool listened = false;
    // Without --probe there is no search to wait for, so that half of the condition is met from
    // the start.
    bool searched = !options.probe;
    const auto maybeQuit = [&] {
        if (listened && searched)
            loop.quit();
    };
    // May run several times, from the signal, the timer and a browse failure; setting the flag
    // again does no harm.
    const auto heard = [&] {
        listened = true;
        maybeQuit();
    };
    // The daemon has told what it knows: nothing more is waited for. Where no
    // daemon answers, that never comes, and the wait ends at options.waitMs.
    QObject::connect(&finder, &RoomFinder::allForNow, &loop, heard);
    // Runs even when a daemon answers. It also ends a wait whose quit() came before exec(), where
    // it has no effect.
    QTimer::singleShot(options.waitMs, Qt::PreciseTimer, &loop, heard);
    QObject::connect(&finder, &RoomFinder::searchFinished, &loop, [&](bool) {
        searched = true;
        maybeQuit();
    });
    // A browse the daemon gives up tells nothing more either; said once.
    bool failureTold = false;
    QObject::connect(&finder, &RoomFinder::availabilityChanged, &loop, [&] {
        const std::optional<std::string> failure = finder.browseFailure();
        // The flag is exchanged only when there is a failure, so a change of availability without
        // one does not use up the single message.
        if (!failure || std::exchange(failureTold, true))
            return;
        std::fprintf(err, "lanchat: the daemon gave up looking for rooms: %s\n", failure->c_str());
        heard();
    });
    // Called after the connections are made, so that signals sent during the start are not missed.
    finder.start();
    if (!finder.available())
        std::fprintf(err, "lanchat: rooms that announce themselves cannot be listed here: %s\n",
                     finder.reason().c_str());

    if (options.probe) {
        const InterfaceChoice choice{options.namedInterfaces, options.excludedInterfaces};
        // One reading of the interfaces serves both the targets and the messages, so the two
        // cannot disagree. searchSkipped needs the full list, since the usable ones alone would
        // not show what was left out.
        const std::vector<InterfaceFacts> all = systemInterfaces();
        const std::vector<std::uint32_t> targets = probeTargets(usableInterfaces(all, choice));
        std::fputs(skippedLines(searchSkipped(all, choice)).c_str(), err);
        if (targets.empty())
            std::fprintf(err, "lanchat: no attached subnet of up to %d addresses to search\n",
                         int(kMaxProbeSubnet));
        // Started from the loop, so that an empty search ends inside it.
        QTimer::singleShot(0, &loop, [&finder, targets, &options] {
            finder.startSearch(targets, options.port);
        });
    }
    loop.exec();
    std::fputs(findLines(finder.rooms()).c_str(), out);
    std::fflush(out);
    return 0;
}

} // namespace discovery
