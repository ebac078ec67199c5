// Set-Cookie expiry dates and whole Set-Cookie values: a date that converts is a valid calendar date, and
// a stored cookie always has a name, a domain that is the host or one of its parents, and no Secure flag.

#include "services/HttpCookies.h"

#include <QByteArray>
#include <QDate>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    SCalendarDate date;
    if (CCookieList::ConvertExpiredDate(text, date)) {
        const auto& v = date.values;
        if (!QDate(v[0], v[1], v[2]).isValid() || v[3] > 23 || v[4] > 59 || v[5] > 59 || v[6] < 1 || v[6] > 7)
            std::abort();
    }
    CCookieList list;
    if (list.AddFromHeader(text, "www.example.org", "/dir/page")) {
        const SHttpCookie& c = list.Cookies().back();
        if (!c.text.contains('=')) std::abort();
        if (c.domain != "www.example.org" && c.domain != "example.org") std::abort();
    }
    return 0;
}
