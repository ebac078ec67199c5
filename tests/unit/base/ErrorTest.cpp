/*
 * Checks how an SError becomes text, when an alert reaches the installed handler, and how system
 * error numbers turn into class and code pairs. The detail text is tried as a string and through a
 * bounded buffer, and the alert text is a message with that detail below it. The alert handler is
 * shared by the whole process, so the test that sets one puts an empty one in its place before it
 * ends.
 */
#include "base/UError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <string>

namespace {

TEST(ErrorDetail, FormatsByExtraAndSource) {
    struct Case {
        SError err;
        int32_t extra;
        const char* expected;
    };
    Case cases[] = {
        {SError(8, 104), 10061, "ID 8/104 [10061]"},
        {SError(1, 2), 0, "ID 1/2"},
        {SError(4, 117, "UFile.cpp", 42, false, false), 0, "ID 4/117 @ UFile.cpp #42"},
        {SError(4, 117, "UFile.cpp", 42, false, false), -13, "ID 4/117 [-13] @ UFile.cpp #42"},
    };
    for (auto& c : cases) {
        // Here extra is set after construction, hence the non-const loop reference. Zero drops the
        // brackets; -13 prints "[-13]" ahead of the source part.
        c.err.extra = c.extra;
        EXPECT_EQ(UError::GetDetailMessage(c.err), c.expected);
    }
}

TEST(ErrorDetail, CopiesAtMostMaxBytes) {
    char buf[8] = {};
    SError err(8, 104);
    err.extra = 10061;
    EXPECT_EQ(UError::GetDetailMessage(err, buf, 5), 5u);
    // The length is given explicitly, so the check does not rely on a terminator after the five
    // copied bytes.
    EXPECT_EQ(std::string(buf, 5), "ID 8/");
}

TEST(ErrorMessage, FallbackTexts) {
    EXPECT_EQ(UError::GetMessage(SError(3, 101)), "Not enough memory.  Try closing windows.");
    EXPECT_EQ(UError::GetMessage(SError(77, 5)), "An unknown error has occured.");
    EXPECT_EQ(UError::GetMessage(SError(1, 1)), "An unknown error has occured.");
    EXPECT_EQ(UError::AlertText(SError(77, 5)), "An unknown error has occured.\r\rID 77/5");
}

TEST(ErrorAlert, SilentErrorsAreNotShown) {
    int shown = 0;
    UError::SetAlertHandler([&](const char* title, const std::string&) {
        EXPECT_STREQ(title, "ERROR");
        ++shown;
    });
    SError silent(1, 1, nullptr, 0, false, true);
    UError::Alert(silent);
    EXPECT_EQ(shown, 0);
    UError::Alert(SError(1, 1));
    EXPECT_EQ(shown, 1);
    // The first handler holds a reference to the local counter, so it must be replaced before this
    // function returns.
    UError::SetAlertHandler([](const char*, const std::string&) {});
}

TEST(SystemErrors, TranslationTable) {
    struct Case {
        long number;
        int16_t errClass, code;
    } cases[] = {
        {ENOMEM, 3, 101},       {ENOSPC, 4, 101},
        {ENOENT, 4, 103},       {ENOTDIR, 4, 102},
        {EACCES, 4, 117},       {EPERM, 4, 117},
        {EEXIST, 4, 115},       {ENAMETOOLONG, 4, 119},
        {EXDEV, 4, 129},        {EROFS, 4, 111},
        {EBUSY, 4, 116},        {ENOSYS, 4, 110},
        {EADDRINUSE, 8, 112},   {EADDRNOTAVAIL, 8, 112},
        {ENETDOWN, 8, 106},     {ENETUNREACH, 8, 106},
        {EHOSTUNREACH, 8, 106}, {ECONNABORTED, 8, 100},
        {ECONNRESET, 8, 100},   {ENOTCONN, 8, 100},
        {ETIMEDOUT, 8, 103},    {EHOSTDOWN, 8, 103},
        {ECONNREFUSED, 8, 104}, {EAI_NONAME, 8, 101},
        {EAI_AGAIN, 8, 101},    {EDOM, 1, 1},
        {EFBIG, 4, 101},        {123456, 1, 1},
    };
    for (const auto& c : cases) {
        SError err = TranslateSystemError(c.number);
        EXPECT_EQ(err.errClass, c.errClass) << c.number;
        EXPECT_EQ(err.code, c.code) << c.number;
        // The number survives even when it has no translation: 123456 becomes 1/1 with extra
        // 123456.
        EXPECT_EQ(err.extra, c.number);
    }
}

TEST(SystemErrors, FailRaisesTranslatedErrorWithNumber) {
    try {
        _FailWinError(ECONNREFUSED, "x.cpp", 7);
        FAIL();
    } catch (const SError& err) {
        EXPECT_EQ(err.errClass, 8);
        EXPECT_EQ(err.code, 104);
        EXPECT_EQ(err.extra, ECONNREFUSED);
        EXPECT_EQ(err.line, 7u);
    }
    EXPECT_THROW(__Fail(1, 2), SError);
}

} // namespace
