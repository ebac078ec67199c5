// The web client's response parser, fed in pieces whose sizes the first byte chooses. Checks the body
// never exceeds its cap or a given Content-Length, and that splitting the input never changes the result.

#include "services/UHttpTransact.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

CHttpResponseParser Parse(const uint8_t* data, std::size_t size, std::size_t piece, bool head) {
    CHttpResponseParser p;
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
    CHttpResponseParser closed = pieces;
    closed.Closed();
    check(closed.complete);
    return 0;
}
