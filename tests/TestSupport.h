#pragma once

#include "ErrorReport.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace testing_support {

// Bytes as hex pairs, for readable failure output of binary wire text.
std::string hex(std::string_view bytes);

// Records what the chat code reports instead of showing boxes.
class RecordingReport : public protocol::ErrorReport {
public:
    void report(const std::string &text) override { errors.push_back(text); }
    void inform(const std::string &text) override { notices.push_back(text); }

    std::vector<std::string> errors;
    std::vector<std::string> notices;
};

inline std::string str(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QByteArray qbytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace testing_support
