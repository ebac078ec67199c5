#pragma once
// Turning errors into texts for the user.

#include "base/SError.h"

#include <functional>
#include <string>

class UError {
public:
    // The message for (class, code): the table's text, else one of the two built-in fallbacks.
    // Copies at most `max` bytes into `text` (no terminator) and returns the count copied.
    static unsigned long GetMessage(const SError& err, void* text, unsigned long max);
    // "ID class/code" with the extra number and the source position when present.
    static unsigned long GetDetailMessage(const SError& err, void* text, unsigned long max);

    static std::string GetMessage(const SError& err);
    static std::string GetDetailMessage(const SError& err);

    // The alert text: message (up to 255 bytes), two carriage returns, detail (up to 128 bytes).
    static std::string AlertText(const SError& err);

    // Shows the error through the installed alert handler; silent errors are ignored.
    static void Alert(const SError& err);
    using AlertHandler = std::function<void(const char* title, const std::string& text)>;
    static void SetAlertHandler(AlertHandler handler);
};

// Message texts keyed by class and code; later features add theirs.
namespace ErrorMessages {
const char* Find(int16_t errClass, int16_t code); // nullptr when there is none
void Register(int16_t errClass, int16_t code, const char* text);
} // namespace ErrorMessages
