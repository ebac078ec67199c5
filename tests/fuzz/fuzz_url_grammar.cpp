// The `vantrel:` URL grammar and the address-text helpers on arbitrary bytes: every part found must lie
// inside the text, in order, and obey the grammar's separators; address records never read past their size.

#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// An empty part contains nothing, so the size test comes first and the checks below pass for parts
// that were not found.
bool contains(const uint8_t* text, const SURLPart& part, uint8_t c) {
    return part.size && std::memchr(text + part.offset, c, part.size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> text(data, data + size); // exactly sized, so overreads are caught
    const unsigned long n = static_cast<unsigned long>(size);
    const uint8_t* u = text.data();

    SURLPart login, password, address, path;
    const bool ok = UTransport::_GetLoginPassURLAddress(u, n, login, password, address, path);
    unsigned long authorityOffset = 0, authoritySize = 0;
    const bool okAddress = UTransport::_GetURLAddress(u, n, authorityOffset, authoritySize);
    // Both parsers get the same bytes and must agree on whether they form a URL.
    check(ok == okAddress);
    if (ok) {
        for (const SURLPart* part : {&login, &password, &address, &path}) {
            check(part->offset + part->size <= n);
            // A part that was not found must be reported as offset 0 with size 0, not as an empty
            // range elsewhere.
            check(part->size != 0 || part->offset == 0);
        }
        // Strictly less leaves room for the separator: a login at offset 0 with size 3 ends at 3,
        // so the password starts at 4 or later.
        if (login.size && password.size) check(login.offset + login.size < password.offset);
        if (address.size && path.size) check(address.offset + address.size < path.offset);
        check(!contains(u, login, '@') && !contains(u, login, '/') && !contains(u, login, ':'));
        // Unlike the login, a password may hold a ':'.
        check(!contains(u, password, '@') && !contains(u, password, '/'));
        check(!contains(u, address, '/'));
        check(authorityOffset + authoritySize <= n && !std::memchr(u + authorityOffset, '/', authoritySize));
        // The address must be the tail of the authority; anything before it, such as a login, only
        // moves its start.
        if (address.size)
            check(address.offset >= authorityOffset &&
                  address.offset + address.size == authorityOffset + authoritySize);
    } else {
        check(login.size == 0 && password.size == 0 && address.size == 0 && path.size == 0);
    }

    // The result is ignored; the call only has to stay inside the text.
    UTransport::GetPortFromAddressText(42, u, n);
    std::vector<uint8_t> clean(64);
    const unsigned long cleaned = UTransport::CleanUpAddressText(42, u, n, clean.data(), clean.size());
    check(cleaned <= clean.size());
    // Only bytes 0x21 to 0x7E may remain, so no spaces, control characters or high bytes.
    for (unsigned long i = 0; i < cleaned; ++i)
        check(clean[i] > 0x20 && clean[i] < 0x7F);

    const TransportAddress::SResolvedAddress resolved = TransportAddress::Resolve(u, n);
    if (resolved.valid && resolved.isName)
        check(!resolved.hostName.isEmpty() && !resolved.hostName.contains(':'));
    return 0;
}
