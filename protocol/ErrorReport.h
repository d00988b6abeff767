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
// `report` (as reportSafely). Never lets one through, so it is safe around
// anything that Qt's event loop calls.
void guarded(ErrorReport *report, const std::function<void()> &body);

// Hands `text` to `report`. When there is none, or the report itself throws,
// the text goes to standard error instead, with why the report failed: an error
// is never lost, and a failing report never stops the caller. Never throws.
void reportSafely(ErrorReport *report, const std::string &text) noexcept;

// The text of the exception being handled (call inside a catch block):
// what() of a std::exception, "Unknown error" for anything else.
std::string currentExceptionText();

} // namespace protocol
