#pragma once

// Where the chat code sends what it cannot handle itself: an error that ends the
// handling of one message or one event, and the information box. The chat window
// shows message boxes; tests record the texts. Texts are bytes (Big5).

#include <functional>
#include <string>

namespace protocol {

class ErrorReport {
public:
    virtual ~ErrorReport() = default;
    // An error that escaped a handler: shown with a stop icon.
    virtual void report(const std::string &text) = 0;
    // A plain notice, such as "無法連線到SERVER端".
    virtual void inform(const std::string &text) = 0;
};

// Runs `body`; an exception that escapes it skips the rest of `body` and goes to
// `report` (or to standard error when there is none). Never lets one through, so
// it is safe around anything that Qt's event loop calls.
void guarded(ErrorReport *report, const std::function<void()> &body);

} // namespace protocol
