/*
 * Turns failure numbers into thrown errors, and thrown errors into text for the user. A system
 * error number is looked up in a sorted compile-time table, which gives an error class and code,
 * and the number itself travels along as extra. On the way out, class and code select a message
 * from a map that features can extend, while a second text lists the raw numbers and the source
 * position. Alerts join both texts and pass them to one replaceable handler. The message map is
 * shared state guarded by a mutex.
 */
#include "base/UError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <netdb.h>
#include <utility>

void __Fail(short errClass, short code) {
    throw SError(errClass, code);
}

// The error keeps the file pointer rather than a copy, so it must point to text that outlives the
// exception, such as a string literal.
void __Fail(short errClass, short code, const char* file, unsigned long line, bool flag, bool silent) {
    throw SError(errClass, code, file, line, flag, silent);
}

namespace {

struct SystemErrorEntry {
    long systemError;
    int16_t errClass;
    int16_t code;
};

// errno values standing in for the system numbers of the original table; negative numbers are getaddrinfo's.
// Kept sorted by number and searched by bisection.
constexpr auto kSystemErrors = [] {
    // The size must match the number of rows. A surplus row does not compile, while one row too
    // few leaves a zeroed entry that would translate system error 0 to class 0, code 0.
    std::array<SystemErrorEntry, 34> table{{
        {EAI_NODATA, 8, 101},   {EAI_AGAIN, 8, 101},  {EAI_NONAME, 8, 101},    {EPERM, 4, 117},
        {ENOENT, 4, 103},       {ENOMEM, 3, 101},     {EACCES, 4, 117},        {EBUSY, 4, 116},
        {EEXIST, 4, 115},       {EXDEV, 4, 129},      {ENOTDIR, 4, 102},       {ENOSPC, 4, 101},
        {EROFS, 4, 111},        {EPIPE, 8, 100},      {ENAMETOOLONG, 4, 119},  {ENOSYS, 4, 110},
        {EOPNOTSUPP, 4, 110},   {EADDRINUSE, 8, 112}, {EADDRNOTAVAIL, 8, 112}, {ENETDOWN, 8, 106},
        {ENETUNREACH, 8, 106},  {ENETRESET, 8, 106},  {ECONNABORTED, 8, 100},  {ECONNRESET, 8, 100},
        {ENOBUFS, 8, 100},      {EISCONN, 8, 100},    {ENOTCONN, 8, 100},      {ESHUTDOWN, 8, 100},
        {ETOOMANYREFS, 8, 100}, {ETIMEDOUT, 8, 103},  {ECONNREFUSED, 8, 104},  {EHOSTDOWN, 8, 103},
        {EHOSTUNREACH, 8, 106}, {EFBIG, 4, 101},
    }};
    // The numeric values of these constants belong to the platform, so the written order proves
    // nothing. Sorting here, at compile time, gives the bisection in TranslateSystemError the
    // order it depends on.
    std::sort(table.begin(), table.end(), [](const SystemErrorEntry& a, const SystemErrorEntry& b) {
        return a.systemError < b.systemError;
    });
    return table;
}();

// Comparing neighbours is enough because equal numbers are adjacent after the sort. With a
// duplicate, the lookup would return whichever entry the sort happened to put first.
static_assert(std::adjacent_find(kSystemErrors.begin(), kSystemErrors.end(),
                                 [](const SystemErrorEntry& a, const SystemErrorEntry& b) {
                                     return a.systemError == b.systemError;
                                 }) == kSystemErrors.end(),
              "each system error number appears once");

constexpr const char* kMemoryText = "Not enough memory.  Try closing windows.";
constexpr const char* kUnknownText = "An unknown error has occured.";

// A null `text` yields 0, so it cannot be used to ask for the needed size. A 20-byte message with
// a `max` of 8 copies 8 bytes and returns 8.
unsigned long copyOut(const std::string& s, void* text, unsigned long max) {
    unsigned long n = std::min<unsigned long>(s.size(), max);
    if (n && text) std::memcpy(text, s.data(), n);
    return text ? n : 0;
}

UError::AlertHandler& alertHandler() {
    // Being local to the function, the handler is constructed on first use, so code running during
    // static initialisation can already set or call it.
    static UError::AlertHandler handler = [](const char* title, const std::string& text) {
        std::string shown = text;
        // AlertText separates its parts with carriage returns, which on a terminal would move back
        // to the line start and overprint the message.
        std::replace(shown.begin(), shown.end(), '\r', '\n');
        std::cerr << title << ": " << shown << std::endl;
    };
    return handler;
}

} // namespace

SError TranslateSystemError(long systemError) {
    auto it = std::lower_bound(kSystemErrors.begin(), kSystemErrors.end(), systemError,
                               [](const SystemErrorEntry& e, long number) { return e.systemError < number; });
    // The bisection stops at the first entry not below the number, so an unlisted number lands on
    // its larger neighbour or the end. The equality test turns those cases into the general error
    // 1/1.
    SError err = (it != kSystemErrors.end() && it->systemError == systemError)
                     ? SError(it->errClass, it->code)
                     : SError(1, 1);
    err.extra = static_cast<int32_t>(systemError);
    return err;
}

void _FailWinError(long systemError, const char* file, unsigned long line) {
    SError err = TranslateSystemError(systemError);
    // Assigned directly instead of through the constructor, so null has to be replaced here again
    // to keep `file` a readable string.
    err.file = file ? file : "";
    err.line = static_cast<uint32_t>(line);
    throw err;
}

void _FailLastWinError(const char* file, unsigned long line) {
    // errno must still hold the failed call's value, so raise the error before making any other
    // library call that might change it.
    _FailWinError(errno, file, line);
}

std::string UError::GetMessage(const SError& err) {
    // A registered text wins. A pair registered with a null text falls through to the built-in
    // fallbacks, just like one that is missing.
    if (const char* text = ErrorMessages::Find(err.errClass, err.code)) return text;
    return (err.errClass == 3 && err.code == 101) ? kMemoryText : kUnknownText;
}

std::string UError::GetDetailMessage(const SError& err) {
    char buf[512];
    const bool hasFile = err.file && *err.file;
    if (err.extra != 0 && hasFile)
        std::snprintf(buf, sizeof buf, "ID %hi/%hi [%li] @ %s #%lu", err.errClass, err.code, long(err.extra),
                      err.file, static_cast<unsigned long>(err.line));
    else if (hasFile)
        std::snprintf(buf, sizeof buf, "ID %hi/%hi @ %s #%lu", err.errClass, err.code, err.file,
                      static_cast<unsigned long>(err.line));
    else if (err.extra != 0)
        std::snprintf(buf, sizeof buf, "ID %hi/%hi [%li]", err.errClass, err.code, long(err.extra));
    else
        std::snprintf(buf, sizeof buf, "ID %hi/%hi", err.errClass, err.code);
    return buf;
}

unsigned long UError::GetMessage(const SError& err, void* text, unsigned long max) {
    return copyOut(GetMessage(err), text, max);
}

unsigned long UError::GetDetailMessage(const SError& err, void* text, unsigned long max) {
    return copyOut(GetDetailMessage(err), text, max);
}

std::string UError::AlertText(const SError& err) {
    // The cuts bound the whole alert text to 255 + 2 + 128 = 385 bytes.
    std::string message = GetMessage(err).substr(0, 255);
    std::string detail = GetDetailMessage(err).substr(0, 128);
    return message + "\r\r" + detail;
}

void UError::Alert(const SError& err) {
    if (err.silent) return;
    alertHandler()("ERROR", AlertText(err));
}

void UError::SetAlertHandler(AlertHandler handler) {
    // The handler has to be callable: Alert invokes it without a test, and an empty std::function
    // throws std::bad_function_call.
    alertHandler() = std::move(handler);
}

namespace ErrorMessages {
namespace {
// Callers hold tableMutex for as long as they use the returned reference or an iterator into it.
std::map<std::pair<int16_t, int16_t>, const char*>& table() {
    // Texts of the errors the system raises itself; features register theirs beside them.
    static std::map<std::pair<int16_t, int16_t>, const char*> messages = {
        {{1, 2}, "An internal error occurred (bad argument)."},
        {{1, 3}, "That cannot be done right now."},
        {{1, 7}, "The request was refused or is not supported."},
        {{1, 8}, "The data is not in a recognised format."},
        {{1, 9}, "The data is damaged or inconsistent."},
        {{1, 10}, "The data is too large."},
        {{1, 11}, "An invalid index was used."},
        {{3, 101}, "Not enough memory.  Try closing windows."},
        {{4, 101}, "The disk is full."},
        {{4, 102}, "The folder could not be found."},
        {{4, 103}, "The file could not be found."},
        {{4, 110}, "That operation is not supported by the file system."},
        {{4, 111}, "The disk is write protected."},
        {{4, 115}, "A file or folder with that name already exists."},
        {{4, 116}, "The file is in use."},
        {{4, 117}, "Access to the file or folder was denied."},
        {{4, 119}, "The file name is not valid or is too long."},
        {{4, 129}, "The file cannot be moved to a different disk."},
        {{8, 100}, "The connection to the server was lost."},
        {{8, 101}, "The server's address could not be found."},
        {{8, 102}, "Not connected to the server."},
        {{8, 103}, "The connection timed out."},
        {{8, 104}, "The connection was refused."},
        {{8, 106}, "The network is unreachable."},
        {{8, 107}, "The transport protocol is not known."},
        {{8, 109}, "TCP/IP is not available."},
        {{8, 111}, "The server did not answer in time."},
        {{8, 112}, "The network address is in use or not available."},
    };
    return messages;
}
// std::mutex has a constexpr constructor, so it is ready even when another file registers its
// texts during static initialisation.
std::mutex tableMutex;
} // namespace

const char* Find(int16_t errClass, int16_t code) {
    std::lock_guard lock(tableMutex);
    auto it = table().find({errClass, code});
    // The pointer is used after the lock is released. That works because the map stores pointers
    // to texts it does not own, so replacing an entry leaves the old text alone.
    return it == table().end() ? nullptr : it->second;
}

void Register(int16_t errClass, int16_t code, const char* text) {
    std::lock_guard lock(tableMutex);
    // Inserts or overwrites, so the latest registration for a pair wins, even over a text listed
    // above. The text is not copied and must stay valid as long as it can be looked up.
    table()[{errClass, code}] = text;
}
} // namespace ErrorMessages
