#pragma once
// The error record every failure carries, and the operations that raise it.

#include <cstdint>
#include <exception>

struct SError : std::exception {
    int16_t errClass = 0;
    int16_t code = 0;
    const char* file = ""; // where it was raised, or empty
    uint32_t line = 0;
    int32_t extra = 0; // operating-system errors keep the system's own number here
    bool flag = false;
    bool silent = false; // already reported: Error and UError::Alert ignore it

    SError(int16_t cls, int16_t errCode) : errClass(cls), code(errCode) {}
    SError(int16_t cls, int16_t errCode, const char* srcFile, unsigned long srcLine, bool flagBit,
           bool silentBit)
        : errClass(cls), code(errCode), file(srcFile ? srcFile : ""), line(static_cast<uint32_t>(srcLine)),
          flag(flagBit), silent(silentBit) {}

    const char* what() const noexcept override { return "SError"; }
};

// Error classes used throughout the system.
namespace ErrClass {
constexpr int16_t General = 1;
constexpr int16_t Memory = 3;
constexpr int16_t FileSystem = 4;
constexpr int16_t Resource = 6;
constexpr int16_t Network = 8;
constexpr int16_t Image = 10;
} // namespace ErrClass

[[noreturn]] void __Fail(short errClass, short code);
[[noreturn]] void __Fail(short errClass, short code, const char* file, unsigned long line, bool flag,
                         bool silent);

// Operating-system errors: errno values (and negative getaddrinfo codes) translated through one table.
[[noreturn]] void _FailWinError(long systemError, const char* file, unsigned long line);
[[noreturn]] void _FailLastWinError(const char* file, unsigned long line);

// The error an operating-system error number stands for, with the number as extra.
SError TranslateSystemError(long systemError);

#define Fail(cls, code) __Fail((cls), (code))
#define FailSystemError(err) _FailWinError((err), nullptr, 0)
#define FailLastSystemError() _FailLastWinError(nullptr, 0)
