// Address records, address texts and the SOCKS 4 request bytes.

#include "protocol/TransportAddress.h"
#include "base/SError.h"
#include "protocol/URegularTransport.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Creates the application object once and leaves it alive until the process ends, so later calls
// find it through instance(). The argument count and array are static because QCoreApplication
// keeps a reference to argc and requires both to stay valid for its whole life.
void ensureApp() {
    static int argc = 1;
    static char name[] = "unit_protocol";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The port argument goes into the record itself, apart from any port written in the text, so a
// case can set either, both or neither.
QByteArray nameRecord(const char* text, uint16_t port) {
    return TransportAddress::MakeNameRecord(QByteArray(text), port);
}

} // namespace

TEST(TransportAddress, RecordLayoutsAreBytesExact) {
    // Kind and port in host order, address in network order; kind 42 is text length + 5 bytes.
    const QByteArray ip = TransportAddress::MakeIPRecord({10, 0, 0, 7}, 5500);
    // 12 bytes are 2 for the kind, 2 for the port, 4 for the address and 4 zero bytes. The check
    // is fatal because the copies below read fixed offsets.
    ASSERT_EQ(ip.size(), 12);
    uint16_t kind, port;
    std::memcpy(&kind, ip.constData(), 2);
    std::memcpy(&port, ip.constData() + 2, 2);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(port, 5500);
    // The explicit length is needed because the address holds zero bytes; without it the expected
    // array would end after \x0a.
    EXPECT_EQ(ip.mid(4, 4), QByteArray("\x0a\x00\x00\x07", 4));
    EXPECT_EQ(ip.mid(8), QByteArray(4, '\0'));

    const QByteArray name = nameRecord("host", 1);
    // The 5 extra bytes are kind (2), port (2) and one length byte at offset 4, so "host" starts
    // at offset 5 and the total is 9.
    ASSERT_EQ(name.size(), 9);
    std::memcpy(&kind, name.constData(), 2);
    EXPECT_EQ(kind, 42);
    EXPECT_EQ(name[4], 4);
    EXPECT_EQ(name.mid(5), QByteArray("host"));
}

TEST(TransportAddress, ResolvingRules) {
    // For an invalid case the remaining fields are ignored, and host is compared only when isName
    // is true. That is why the dotted addresses carry an empty host.
    struct Case {
        const char* text;
        uint16_t recordPort;
        bool valid;
        bool isName;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"server.example", 0, false, false, "", 0},                        // a bare name needs a port
        {"server.example:5500", 0, true, true, "server.example", 5500},    // the port from the text
        {"server.example:5500", 5501, true, true, "server.example", 5501}, // the record's port wins
        {"server.example", 5501, true, true, "server.example", 5501},
        {"10.1.2.3:80", 0, true, false, "", 80}, // dotted address, no look-up
        {"10.1.2.3", 6000, true, false, "", 6000},
        {"host:70000", 0, false, false, "", 0}, // out of range: an error, not wrapped
        {"host:0", 0, false, false, "", 0},     // no port 0
        {"host:55ab", 0, false, false, "", 0},  // not a number
        {"host:65535", 0, true, true, "host", 65535},
        {"host:", 0, false, false, "", 0},              // no digits after the colon
        {":5500", 5500, false, false, "", 0},           // no host before the colon
        {"", 5500, false, false, "", 0},                // empty text
        {"1.2.3.256", 80, true, true, "1.2.3.256", 80}, // not an address: a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " port " + std::to_string(c.recordPort));
        const QByteArray record = nameRecord(c.text, c.recordPort);
        const auto r =
            TransportAddress::Resolve(record.constData(), static_cast<unsigned long>(record.size()));
        EXPECT_EQ(r.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(r.isName, c.isName);
        EXPECT_EQ(r.port, c.port);
        if (c.isName) {
            EXPECT_EQ(r.hostName, QByteArray(c.host));
        }
    }
    // The table checks only the port of dotted texts, so the four address bytes are checked here,
    // from a record of kind 2.
    const QByteArray ip = TransportAddress::MakeIPRecord({10, 1, 2, 3}, 80);
    const auto numeric = TransportAddress::Resolve(ip.constData(), 12);
    EXPECT_EQ(numeric.ip, (std::array<uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_FALSE(numeric.isName);

    // Other kinds, short records and a length byte reaching past the record are invalid.
    QByteArray other = ip;
    // The kind is stored in host order, so these two bytes read as 7 on a little-endian machine
    // and 1792 on a big-endian one. Neither is 2 or 42.
    other[0] = 7;
    other[1] = 0;
    EXPECT_FALSE(TransportAddress::Resolve(other.constData(), 12).valid);
    EXPECT_FALSE(TransportAddress::Resolve(ip.constData(), 5).valid);
    QByteArray lying = nameRecord("abc", 80);
    // Offset 4 is the length byte. The record is 8 bytes long with 3 of text, but now claims 40.
    lying[4] = 40;
    EXPECT_FALSE(
        TransportAddress::Resolve(lying.constData(), static_cast<unsigned long>(lying.size())).valid);
}

// This reader is more lenient than ParsePortText: it takes the digits after the last colon and
// stops at the first other character, so "a:1:2" gives 2 and "host:12ab" gives 12. A result of 0
// means no port was found.
TEST(TransportAddress, PortFromAddressText) {
    struct Case {
        const char* text;
        uint16_t port;
    };
    const Case cases[] = {
        {"server.example:5500", 5500},
        {"server.example", 0},
        {":5500", 0},
        {"a:1:2", 2},
        {"host:12ab", 12},
        {"host:", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UTransport::GetPortFromAddressText(42, c.text, std::strlen(c.text)), c.port);
    }
}

// Leading zeros do not count towards the digits, so "h:005500" is valid and gives 5500. None means
// the text names no port, while Invalid means something follows the colon that is not a usable
// port.
TEST(TransportAddress, PortTextIsOneToFiveDigitsUpTo65535) {
    using TransportAddress::EPortText;
    struct Case {
        const char* text;
        EPortText result;
        uint16_t port;
    };
    const Case cases[] = {
        {"server.example:5500", EPortText::Valid, 5500},
        {"10.0.0.1:1", EPortText::Valid, 1},
        {"h:65535", EPortText::Valid, 65535},
        {"h:005500", EPortText::Valid, 5500},
        {"server.example", EPortText::None, 0},
        {":5500", EPortText::None, 0}, // a colon first names no port
        {"h:65536", EPortText::Invalid, 0},
        {"h:4294972796", EPortText::Invalid, 0}, // would wrap to 5500 in 32 bits
        {"h:0", EPortText::Invalid, 0},
        {"h:", EPortText::None, 0}, // a colon with nothing after it adds nothing
        {"h:-1", EPortText::Invalid, 0},
        {"h:+80", EPortText::Invalid, 0},
        {"h:80 ", EPortText::Invalid, 0},
        {"h:http", EPortText::Invalid, 0},
        {"h:12ab", EPortText::Invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t port = 0;
        EXPECT_EQ(TransportAddress::ParsePortText(QByteArray(c.text), port), c.result);
        // The output port is compared only for Valid; the test promises nothing about its value
        // after None or Invalid.
        if (c.result == EPortText::Valid) EXPECT_EQ(port, c.port);
    }
}

TEST(TransportAddress, CleanUpAddressText) {
    char out[64];
    const char spaced[] = "  server.example more";
    // The size leaves out the terminating null. Leading blanks are skipped and the text ends at
    // the next blank, so " more" is dropped.
    unsigned long n = UTransport::CleanUpAddressText(42, spaced, sizeof spaced - 1, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "server.example");

    // The leading tab is skipped like a space. The bytes \x01, \x7f and \xc3 are each replaced by
    // an 'x', which keeps the length, and the space before "next" ends the text.
    const char control[] = "\tab\x01\x7f\xc3z next";
    n = UTransport::CleanUpAddressText(42, control, sizeof control - 1, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "abxxxz");

    // With room for 6 bytes the result is cut to "server", which fills the buffer completely.
    // Callers must use the returned length and not rely on a terminating null.
    n = UTransport::CleanUpAddressText(42, spaced, sizeof spaced - 1, out, 6);
    EXPECT_EQ(std::string(out, n), "server");
}

TEST(TransportAddress, Socks4RequestAndReply) {
    const uint8_t destination[4] = {192, 168, 1, 20};
    // The request is version 4, command 1 (connect), the port in network order (5500 is 0x157c),
    // the address, then the user ID "x" with its terminating null.
    EXPECT_EQ(Socks4::MakeRequest(destination, 5500),
              QByteArray("\x04\x01\x15\x7c\xc0\xa8\x01\x14\x78\x00", 10));

    struct Reply {
        const char* bytes;
        unsigned long size;
        bool granted;
    };
    // A reply is granted when it has 8 bytes, starts with 0 or 4 and has 0x5a second. The second
    // case fills the other six bytes to show that they do not matter.
    const Reply replies[] = {
        {"\x00\x5a\x00\x00\x00\x00\x00\x00", 8, true},  {"\x04\x5a\x12\x34\x01\x02\x03\x04", 8, true},
        {"\x00\x5b\x00\x00\x00\x00\x00\x00", 8, false}, {"\x05\x5a\x00\x00\x00\x00\x00\x00", 8, false},
        {"\x00\x5a\x00\x00\x00\x00\x00", 7, false},
    };
    for (const Reply& r : replies)
        EXPECT_EQ(Socks4::IsGranted(reinterpret_cast<const uint8_t*>(r.bytes), r.size), r.granted)
            << "second byte " << int(uint8_t(r.bytes[1]));
}

TEST(TransportAddress, ConnectArgumentErrors) {
    ensureApp();
    // Checks both the class and the code of the SError. A call that returns normally is recorded
    // as a non-fatal failure, so the test still reaches Dispose at its end.
    auto expectError = [](auto&& call, int cls, int code) {
        try {
            call();
            ADD_FAILURE() << "no error raised";
        } catch (const SError& e) {
            EXPECT_EQ(e.errClass, cls);
            EXPECT_EQ(e.code, code);
        }
    };
    expectError([] { UTransport::New(3, true, 0); }, 8, 107);
    expectError([] { UTransport::IsConnected(nullptr); }, 1, 2);
    expectError([] { UTransport::Send(nullptr, "x", 1); }, 1, 2);

    TTransportObj* t = UTransport::New(1, true, 0);
    // Neither the text nor the record has a port, so StartConnect raises the error inside the call
    // and not later through a message.
    const QByteArray bare = nameRecord("server.example", 0);
    expectError(
        [&] { UTransport::StartConnect(t, bare.constData(), static_cast<unsigned long>(bare.size()), 0); }, 8,
        101);
    // A size of 4 ends the record just before its length byte, so there is no name to read.
    expectError([&] { UTransport::StartConnect(t, bare.constData(), 4, 0); }, 8, 101);
    char local[16];
    // The transport has neither connected nor listened yet, so it has no local address to give.
    expectError([&] { UTransport::GetLocalAddress(t, local, 12); }, 1, 2);
    UTransport::Dispose(t);
}
