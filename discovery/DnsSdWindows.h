#pragma once

// Windows only, and private to discovery/: the system's own DNS-SD, the
// functions in dnsapi.dll that Windows 10 1809 and later have
// (DnsServiceRegister, DnsServiceBrowse, DnsServiceResolve...). They are
// looked up at run time, so that the program starts where they are missing
// (an older Windows, Wine): there, api() is nullptr and rooms are neither
// announced nor listed, for the reason missingReason() gives, as on a Linux
// machine without Avahi.
//
// The system calls back on threads of its own. Relay hands each callback's
// values to an object of the main thread, as a queued call, and drops them
// once that object has gone: nothing of ours is touched on the system's
// threads but the relay's own table.

#include <windows.h>
#include <windns.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

namespace discovery::dnssd {

struct Api {
    decltype(&DnsServiceConstructInstance) constructInstance = nullptr;
    decltype(&DnsServiceFreeInstance) freeInstance = nullptr;
    decltype(&DnsServiceRegister) registerService = nullptr;
    decltype(&DnsServiceDeRegister) deregisterService = nullptr;
    decltype(&DnsServiceBrowse) browse = nullptr;
    decltype(&DnsServiceBrowseCancel) browseCancel = nullptr;
    decltype(&DnsServiceResolve) resolve = nullptr;
    decltype(&DnsServiceResolveCancel) resolveCancel = nullptr;
    decltype(&DnsFree) free = nullptr;
};

// DnsServiceRegister, DnsServiceBrowse and DnsServiceResolve say that the
// request has started with this (DNS_REQUEST_PENDING, which MinGW's headers
// lack).
inline constexpr DWORD kRequestPending = 9506;

// The functions, looked up once; nullptr where this Windows lacks any of them.
const Api *api();
// Why api() is nullptr, in plain English: "this system's dnsapi.dll has no
// DnsServiceRegister (DNS-SD needs Windows 10 1809 or later)".
std::string missingReason();

// "_lanchat._tcp.local": the service type in the system's full form.
std::wstring serviceDomain();
// UTF-8 and the system's UTF-16.
std::wstring wide(const std::string &utf8);
std::string utf8(const wchar_t *text);
// The system's words for a DNS status ("Windows error 1460").
std::string statusWords(DWORD status);

// Thread: made, used and freed on the main thread; post() from any thread.
class Relay {
public:
    // `receiver` lives on the main thread and outlives this relay (it owns
    // it): a call posted before the relay went is dropped with the
    // receiver, or runs while the receiver is there.
    explicit Relay(QObject *receiver);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // What a request is given as its context: the callback hands it back.
    void *context() const { return reinterpret_cast<void *>(m_token); }
    // Runs `call` with the receiver on the receiver's thread, unless the
    // relay of `context` has gone already.
    static void post(void *context, std::function<void(QObject *receiver)> call);

private:
    std::uintptr_t m_token;
};

} // namespace discovery::dnssd
