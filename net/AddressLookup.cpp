#include "AddressLookup.h"

#include "Ipv4.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <thread>

namespace net {

AddressKind addressKind(std::string_view typed)
{
    if (parseIPv4(typed))
        return AddressKind::Dotted;
    std::string_view name = typed;
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return AddressKind::Invalid;
    bool onlyDigits = true;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // No empty label, and none that starts or ends with "-".
            if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-')
                return AddressKind::Invalid;
            label = 0;
            continue;
        }
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!digit && !letter && c != '-')
            return AddressKind::Invalid;
        onlyDigits = onlyDigits && digit;
        ++label;
    }
    return onlyDigits ? AddressKind::Invalid : AddressKind::Name;
}

AddressLookup::AddressLookup(QObject *parent)
    : QObject(parent), m_resolve(&TTcpServer::systemResolve)
{
}

AddressLookup::~AddressLookup() = default;

void AddressLookup::start(const std::string &name)
{
    const std::uint64_t ticket = ++m_ticket;
    m_running = true;
    // The thread holds what it needs by value and finds its way back only
    // through a guarded pointer: a lookup given up, or an owner gone, while
    // the resolver still waits is simply never heard of again.
    QPointer<AddressLookup> self(this);
    std::thread([self, ticket, name, resolve = m_resolve] {
        std::vector<std::string> addresses = resolve ? resolve(name) : std::vector<std::string>{};
        QMetaObject::invokeMethod(
            qApp ? static_cast<QObject *>(qApp) : nullptr,
            [self, ticket, name, addresses = std::move(addresses)] {
                if (!self || self->m_ticket != ticket || !self->m_running)
                    return;
                self->m_running = false;
                emit self->finished(name, addresses);
            },
            Qt::QueuedConnection);
    }).detach();
}

void AddressLookup::cancel()
{
    ++m_ticket;
    m_running = false;
}

} // namespace net
