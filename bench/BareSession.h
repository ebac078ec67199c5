// A bare client of the transaction protocol for the references that measure the test server without
// vantrel-cli: log in, send a request, and read the integer fields of its reply.
#pragma once

#include "base/ByteOrder.h"
#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"

#include <QByteArray>
#include <QTcpSocket>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>

namespace BenchSupport {

// Speaks the transaction protocol over one blocking TCP connection. Login connects, exchanges the
// handshake and sends two requests through Ask. Ask frames a request, then reads messages with
// Take until the reply with its own id comes, and stores that reply's fields in `numbers`. Login
// must succeed before a caller uses Ask.
class BareSession {
public:
    bool Login(uint16_t port, QByteArray login, QByteArray password) {
        fSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!fSocket.waitForConnected(5000)) return false;
        fSocket.write(QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
        // All eight bytes of the answer are consumed, though four are compared, so the next Take
        // starts at a transaction header.
        if (Take(8).left(4) != "TRTP") return false;
        // Login and password travel with each byte inverted: 'a' (0x61) is sent as 0x9E.
        for (char& c : login)
            c = char(~uint8_t(c));
        for (char& c : password)
            c = char(~uint8_t(c));
        if (!Ask(Tran_Login, {{Field_UserLogin, login},
                              {Field_UserPassword, password},
                              {Field_Version, QByteArray("\x00\xBE", 2)}}))
            return false;
        return Ask(Tran_Agreed, {{Field_UserName, "Bench"}, {Field_UserIconID, QByteArray("\x00\x80", 2)}});
    }
    // Sends a request and waits for its reply; its integer fields land in `numbers`.
    bool Ask(uint16_t type, std::initializer_list<std::pair<uint16_t, QByteArray>> fields) {
        QByteArray data;
        ByteWriter w(data);
        w.U16(uint16_t(fields.size()));
        for (const auto& [id, value] : fields)
            w.U16(id).U16(uint16_t(value.size())).Bytes(value);
        const uint32_t size = uint32_t(data.size());
        fSocket.write(PeerWire::EncodeHeader({0, 0, type, ++fId, 0, size, size}) + data);
        // Messages other than the reply are skipped, at most 64 in all, so the wait has an end.
        for (int i = 0; i < 64; ++i) {
            const QByteArray header = Take(20);
            if (header.size() < 20) return false;
            ByteReader in(header);
            in.Skip(1);
            const uint8_t isReply = in.ReadU8();
            in.Skip(2);
            const uint32_t id = in.ReadU32();
            const uint32_t error = in.ReadU32();
            in.Skip(4);
            // The body is taken even when the message is skipped; otherwise the next header would
            // be read from inside it.
            const QByteArray body = Take(int(in.ReadU32()));
            if (!isReply || id != fId) continue;
            if (error) return false;
            ByteReader f(body);
            const uint16_t count = f.ReadU16();
            for (uint16_t k = 0; k < count && f.Remaining() >= 4; ++k) {
                const uint16_t field = f.ReadU16();
                const uint16_t n = f.ReadU16();
                // Big-endian, from at most four bytes: 01 2C gives 300, an empty field 0.
                uint32_t value = 0;
                for (uint16_t b = 0; b < n && b < 4; ++b)
                    value = (value << 8) | f.Current()[b];
                numbers[field] = value;
                f.Skip(n);
            }
            return true;
        }
        return false;
    }
    // Entries of earlier replies stay until a later reply carries the same field.
    std::map<uint16_t, uint32_t> numbers;

private:
    QByteArray Take(int n) {
        // Returns fewer than n bytes when ten seconds pass without data or the connection ends;
        // surplus bytes stay buffered.
        while (fBuffer.size() < n && fSocket.waitForReadyRead(10000))
            fBuffer += fSocket.readAll();
        QByteArray out = fBuffer.left(n);
        fBuffer.remove(0, out.size());
        return out;
    }
    QTcpSocket fSocket;
    QByteArray fBuffer;
    uint32_t fId = 0;
};

} // namespace BenchSupport
