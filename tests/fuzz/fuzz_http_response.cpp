// The web client's response parser, fed in pieces whose sizes the first byte chooses. Checks the body
// never exceeds its cap or a given Content-Length, that splitting the input never changes the result, and
// that a body handed to a sink piece by piece is the body the parser would have gathered.

#include "services/UHttpTransact.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

CHttpResponseParser Parse(const uint8_t* data, std::size_t size, std::size_t piece, bool head,
                          QByteArray* sunk = nullptr) {
    CHttpResponseParser p;
    if (sunk)
        p.Reset(head, [sunk](const char* bytes, std::size_t n) {
            sunk->append(bytes, qsizetype(n));
            return true;
        });
    else
        p.Reset(head);
    for (std::size_t at = 0; at < size; at += piece)
        p.Feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = std::size_t(data[0] % 17) + 1;
    const bool head = data[0] & 0x80;
    const CHttpResponseParser whole = Parse(data + 1, size - 1, size, head);
    const CHttpResponseParser pieces = Parse(data + 1, size - 1, piece, head);
    check(whole.body == pieces.body && whole.complete == pieces.complete && whole.error == pieces.error);
    check(whole.body.size() <= CHttpResponseParser::kMaxBody);
    if (whole.expectedLength >= 0) check(whole.body.size() <= whole.expectedLength);
    check(whole.location.size() <= 255 && whole.contentType.size() <= 31);
    check(!whole.location.contains('\r') && !whole.location.contains('\n'));
    QByteArray sunk;
    const CHttpResponseParser streamed = Parse(data + 1, size - 1, piece, head, &sunk);
    if (!whole.error && whole.status / 100 == 2)
        check(sunk == whole.body && streamed.body.isEmpty() && streamed.complete == whole.complete &&
              !streamed.error && streamed.received == whole.body.size());
    CHttpResponseParser closed = pieces;
    closed.Closed();
    check(closed.complete);
    return 0;
}
