// The `vantrel:` URL grammar, launching URLs and registering the URL scheme.

#include "platform/DesktopIntegration.h"
#include "protocol/UTransport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string text(const char* url, const SURLPart& part) {
    return std::string(url + part.offset, part.size);
}

} // namespace

TEST(UrlGrammar, LoginPasswordAddressAndPath) {
    struct Case {
        const char* url;
        bool ok;
        const char* login;
        const char* password;
        const char* address;
        const char* path;
    };
    const Case cases[] = {
        {"vantrel://server.example", true, "", "", "server.example", ""},
        {"vantrel:/server.example:5500/Uploads/New", true, "", "", "server.example:5500", "Uploads/New"},
        {"vantrel://guest:secret@server.example:5500", true, "guest", "secret", "server.example:5500", ""},
        {"vantrel://guest@server.example/a", true, "guest", "", "server.example", "a"},
        {"vantrel://user:pa:ss@host/p/q/", true, "user", "pa:ss", "host", "p/q/"},
        {"vantrel:host", true, "", "", "host", ""},
        {"vantrel:///path", true, "", "", "", "path"},
        {"vantrel://a@b@c", true, "a", "", "b@c", ""},
        {"C:\\Program Files\\vantrel.vbm", false, "", "", "", ""}, // a Windows path with a drive letter
        {"vantrel:", false, "", "", "", ""},                       // nothing after the scheme
        {"vantrel:x", false, "", "", "", ""},                      // one byte is not enough
        {"no scheme at all", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SURLPart login, password, address, path;
        const bool ok =
            UTransport::_GetLoginPassURLAddress(c.url, std::strlen(c.url), login, password, address, path);
        ASSERT_EQ(ok, c.ok);
        EXPECT_EQ(text(c.url, login), c.login);
        EXPECT_EQ(text(c.url, password), c.password);
        EXPECT_EQ(text(c.url, address), c.address);
        EXPECT_EQ(text(c.url, path), c.path);
        if (!ok) {
            EXPECT_EQ(address.offset, 0u);
            EXPECT_EQ(address.size, 0u);
        }
    }
    // The address of a URL with login and password but no path ends where the URL ends.
    const char url[] = "vantrel://me:pw@host:5500";
    SURLPart login, password, address, path;
    ASSERT_TRUE(UTransport::_GetLoginPassURLAddress(url, sizeof url - 1, login, password, address, path));
    EXPECT_EQ(address.offset + address.size, sizeof url - 1);
}

TEST(UrlGrammar, UrlAddressKeepsTheWholeAuthority) {
    struct Case {
        const char* url;
        bool ok;
        const char* address;
    };
    const Case cases[] = {
        {"vantrel://me:pw@host:5500/files", true, "me:pw@host:5500"},
        {"vantrel:host", true, "host"},
        {"D:\\bookmarks\\server.vbm", false, ""},
        {"bookmark.vbm", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        unsigned long offset = 99, size = 99;
        ASSERT_EQ(UTransport::_GetURLAddress(c.url, std::strlen(c.url), offset, size), c.ok);
        EXPECT_EQ(std::string(c.url + offset, size), c.address);
    }
}

class LaunchUrl : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopIntegration::SetOpener([this](const QByteArray& target) {
            launched.push_back(target);
            return true;
        });
    }
    void TearDown() override { DesktopIntegration::SetOpener({}); }
    std::vector<QByteArray> launched;
};

TEST_F(LaunchUrl, SlicesDriveLettersAndLimits) {
    const char drive[] = "file:///C|/Program Files/Vantrel/Downloads/a.txt";
    ASSERT_TRUE(UTransport::LaunchURL(drive, sizeof drive - 1));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], QByteArray("C:\\Program Files\\Vantrel\\Downloads\\a.txt"));

    const char page[] = "see http://example.com/x now";
    unsigned long start = 4, end = 24;
    ASSERT_TRUE(UTransport::LaunchURL(page, sizeof page - 1, &start, &end));
    EXPECT_EQ(launched.back(), QByteArray("http://example.com/x"));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 24u);

    unsigned long badStart = 10, badEnd = 4;
    EXPECT_FALSE(UTransport::LaunchURL(page, sizeof page - 1, &badStart, &badEnd));
    unsigned long pastEnd = 100;
    EXPECT_FALSE(UTransport::LaunchURL(page, sizeof page - 1, nullptr, &pastEnd));

    const std::string longUrl = "http://example.com/" + std::string(600, 'a');
    unsigned long longEnd = longUrl.size();
    ASSERT_TRUE(UTransport::LaunchURL(longUrl.data(), longUrl.size(), nullptr, &longEnd));
    EXPECT_EQ(launched.back().size(), 511);
    EXPECT_EQ(longEnd, 511u);

    // A text the opener would read as one of its options is never handed over.
    const size_t before = launched.size();
    EXPECT_FALSE(UTransport::LaunchURL("--help", 6));
    EXPECT_EQ(launched.size(), before);
}

TEST(RegisterProtocol, WritesTheSchemeHandlerOnceAndRefusesOddSchemes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString apps = dir.filePath(QStringLiteral("applications"));
    const QString program = QStringLiteral("/opt/Vantrel Client/vantrel");
    ASSERT_TRUE(DesktopIntegration::RegisterUrlSchemeIn(apps, "vantrel", program));
    QFile file(QDir(apps).filePath(QStringLiteral("vantrel-url-handler.desktop")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    file.close();
    EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/vantrel;\n"));
    EXPECT_TRUE(entry.contains("Exec=\"/opt/Vantrel Client/vantrel\" %u\n"));

    // Already registered the same way: nothing is rewritten.
    const QDateTime written = QFileInfo(file).lastModified();
    EXPECT_TRUE(DesktopIntegration::RegisterUrlSchemeIn(apps, "vantrel", program));
    EXPECT_EQ(QFileInfo(file).lastModified(), written);

    // A different program path updates it.
    ASSERT_TRUE(DesktopIntegration::RegisterUrlSchemeIn(apps, "vantrel", QStringLiteral("/usr/bin/vantrel")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=\"/usr/bin/vantrel\" %u\n"));

    EXPECT_FALSE(DesktopIntegration::RegisterUrlSchemeIn(apps, "../evil", program));
    EXPECT_FALSE(DesktopIntegration::RegisterUrlSchemeIn(apps, "", program));
}
