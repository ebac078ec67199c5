// The proxy settings read from the environment.

#include "platform/ProxySettings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Both spellings are listed because either may be set on the machine running the tests. A variable
// missing from this list would leak into the results.
const char* const kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                              "FTP_PROXY",  "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

// Sets exactly the given variables for one test and restores a clean environment afterwards.
class Environment {
public:
    // Clearing first makes the given list the whole proxy environment, so the row with an empty
    // list really runs with none of these variables set.
    explicit Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        clear();
        for (const auto& [name, value] : values)
            qputenv(name, value);
    }
    // Leaves the listed variables unset, rather than set to whatever they held before the test.
    ~Environment() { clear(); }

private:
    static void clear() {
        for (const char* name : kNames)
            qunsetenv(name);
    }
};

} // namespace

TEST(ProxySettings, PicksTheVariableOfEachKind) {
    struct Case {
        const char* what;
        // Only a view of an array. The array lives as long as cases because the rows are
        // brace-initialised in place; a Case copied elsewhere would not keep it alive.
        std::initializer_list<std::pair<const char*, const char*>> env;
        unsigned long kind;
        const char* host;
        const char* proxy;
    };
    const Case cases[] = {
        {"none", {}, 1, "", ""},
        {"http lower", {{"http_proxy", "http://proxy.lan:3128/"}}, 1, "", "proxy.lan:3128"},
        {"http upper", {{"HTTP_PROXY", "proxy.lan:8080"}}, 1, "", "proxy.lan:8080"},
        {"lower wins", {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}}, 1, "", "a:1"},
        {"credentials dropped", {{"http_proxy", "http://user:pw@proxy:3128"}}, 1, "", "proxy:3128"},
        {"https", {{"https_proxy", "https://secure:443"}, {"http_proxy", "plain:80"}}, 2, "", "secure:443"},
        {"ftp", {{"FTP_PROXY", "ftpgate:21"}}, 3, "", "ftpgate:21"},
        {"all_proxy for http", {{"all_proxy", "http://every:3128"}}, 1, "", "every:3128"},
        {"socks all_proxy not for http", {{"all_proxy", "socks5://sock:1080"}}, 1, "", ""},
        {"socks all_proxy for socks", {{"ALL_PROXY", "socks4://sock:1080"}}, 5, "", "sock:1080"},
        {"no port", {{"http_proxy", "proxyhost"}}, 1, "", "proxyhost"},
        {"unknown kind", {{"http_proxy", "p:1"}}, 9, "", ""},
        {"bypassed domain",
         {{"http_proxy", "p:1"}, {"no_proxy", "localhost,.example.com"}},
         1,
         "www.example.com",
         ""},
        {"bypassed exact with port",
         {{"http_proxy", "p:1"}, {"NO_PROXY", "example.com"}},
         1,
         "example.com:5500",
         ""},
        {"not a suffix match",
         {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
         1,
         "badexample.com",
         "p:1"},
        {"star bypasses all", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, 1, "anything", ""},
        {"no host, no bypass check", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, 1, "", "p:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row and destroyed at the end of it, so no variable carries over to
        // the next row.
        Environment env(c.env);
        // An empty host means no destination is known, and no_proxy is then not consulted, even
        // when it is "*".
        EXPECT_EQ(ProxySettings::ProxyFor(c.kind, QByteArray(c.host)), QByteArray(c.proxy));
    }
}
