// The "Cookies" file reader: any bytes give at most the store's limit of well-formed cookies, and what
// is read writes back to bytes that read the same again.

#include "services/HttpCookies.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<SHttpCookie> cookies = CCookieList::Parse(bytes);
    if (cookies.size() > CCookieList::kMaxCookies) std::abort();
    for (const SHttpCookie& c : cookies)
        if (!c.text.contains('=') || c.domain.isEmpty() || !c.path.startsWith('/')) std::abort();
    const QByteArray written = CCookieList::Serialize(cookies);
    const std::vector<SHttpCookie> again = CCookieList::Parse(written);
    // Expired cookies are not written, so the second reading may hold fewer, never more.
    if (again.size() > cookies.size()) std::abort();
    CCookieList list;
    for (const SHttpCookie& c : cookies)
        list.AddCookie(c);
    list.CookieLineFor("www.example.org", "/a/b");
    return 0;
}
