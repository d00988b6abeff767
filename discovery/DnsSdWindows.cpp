/*
 * Finds the DNS-SD functions of dnsapi.dll at run time, converts text between UTF-8 and UTF-16,
 * and carries callbacks from the system's threads to Qt objects. The lookup runs on the first call
 * of api() or missingReason() and its result is kept. A Relay enters its receiver in a table under
 * a number, which goes through the system as a request's context. post() turns that number back
 * into the receiver and queues the call, or drops it once the relay's destructor has removed the
 * entry. One mutex guards the table and the counter.
 */
#include "DnsSdWindows.h"

#include "RoomRecord.h"

#include <QMetaObject>

#include <map>
#include <mutex>

namespace discovery::dnssd {

namespace {
// GetProcAddress gives a FARPROC; the function's own type is the header's.
template <typename Function>
bool look(HMODULE module, const char *name, Function &into)
{
    into = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return into != nullptr;
}

struct Loaded {
    Api api;
    bool complete = false;
    std::string missing;
};

const Loaded &loaded()
{
    static const Loaded once = [] {
        Loaded result;
        // dnsapi.dll is a system library: from the system folder only.
        HMODULE module = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) {
            result.missing = "this system has no dnsapi.dll";
            return result;
        }
        Api &api = result.api;
        // Building the array runs all the lookups before any result is checked, so with a function
        // missing, the table may be partly filled; api() withholds it unless `complete` is set.
        const std::pair<const char *, bool> found[] = {
            {"DnsServiceConstructInstance", look(module, "DnsServiceConstructInstance", api.constructInstance)},
            {"DnsServiceFreeInstance", look(module, "DnsServiceFreeInstance", api.freeInstance)},
            {"DnsServiceRegister", look(module, "DnsServiceRegister", api.registerService)},
            {"DnsServiceDeRegister", look(module, "DnsServiceDeRegister", api.deregisterService)},
            {"DnsServiceBrowse", look(module, "DnsServiceBrowse", api.browse)},
            {"DnsServiceBrowseCancel", look(module, "DnsServiceBrowseCancel", api.browseCancel)},
            {"DnsServiceResolve", look(module, "DnsServiceResolve", api.resolve)},
            {"DnsServiceResolveCancel", look(module, "DnsServiceResolveCancel", api.resolveCancel)},
            {"DnsFree", look(module, "DnsFree", api.free)},
        };
        result.complete = true;
        for (const auto &[name, there] : found)
            if (!there) {
                result.complete = false;
                result.missing = std::string("this system's dnsapi.dll has no ") + name +
                                 " (DNS-SD needs Windows 10 1809 or later)";
                break;
            }
        // The module stays loaded for the program's life: the functions are
        // called until its end.
        return result;
    }();
    return once;
}

std::mutex relayLock;
std::uintptr_t lastToken = 0;
// Guarded by relayLock.
std::map<std::uintptr_t, QObject *> &receivers()
{
    static std::map<std::uintptr_t, QObject *> table;
    return table;
}
} // namespace

const Api *api() { return loaded().complete ? &loaded().api : nullptr; }

std::string missingReason() { return loaded().missing; }

std::wstring serviceDomain() { return wide(std::string(kServiceType) + ".local"); }

std::wstring wide(const std::string &utf8Text)
{
    if (utf8Text.empty())
        return {};
    // The length is given explicitly, so the count has no terminator in it. A failed conversion
    // counts 0 and yields an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(),
                                           static_cast<int>(utf8Text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), static_cast<int>(utf8Text.size()),
                            out.data(), length);
    return out;
}

std::string utf8(const wchar_t *text)
{
    if (!text || !*text)
        return {};
    // With -1 the count includes the terminator: "abc" gives 4, and the resize below trims the
    // string to 3. A count of 0 is a failure.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length - 1));
    return out;
}

std::string statusWords(DWORD status) { return "Windows error " + std::to_string(status); }

Relay::Relay(QObject *receiver)
{
    const std::lock_guard lock(relayLock);
    // Numbers start at 1 and go up, so a null context finds nothing, and a late callback for a
    // relay that has gone can't reach a newer one, as it could with a reused address.
    m_token = ++lastToken;
    receivers().emplace(m_token, receiver);
}

Relay::~Relay()
{
    const std::lock_guard lock(relayLock);
    receivers().erase(m_token);
}

void Relay::post(void *context, std::function<void(QObject *receiver)> call)
{
    // Held until the call is queued: ~Relay() waits for this lock, so the receiver, which outlives
    // its relay, can't go between the lookup and the queueing. The call itself runs later, outside
    // the lock.
    const std::lock_guard lock(relayLock);
    const auto found = receivers().find(reinterpret_cast<std::uintptr_t>(context));
    if (found == receivers().end())
        return;
    // Queued: it runs on the receiver's thread, and not at all if the
    // receiver is deleted before then.
    QObject *const receiver = found->second;
    QMetaObject::invokeMethod(
        receiver, [receiver, call = std::move(call)] { call(receiver); }, Qt::QueuedConnection);
}

} // namespace discovery::dnssd
