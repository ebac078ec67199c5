// Arbitrary bytes received as a field block: every reading operation must stay inside what was received,
// agree with the others, and never crash; appending to the received block must keep it readable.
#include "protocol/UFieldData.h"
#include "protocol/UMemory.h"

#include "base/SError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void exercise(TFieldDataObj* b, size_t received) {
    const unsigned short count = UFieldData::GetFieldCount(b);
    check(UFieldData::GetFieldID(b, 0) == 0);
    check(UFieldData::GetFieldID(b, static_cast<unsigned short>(count + 1)) == 0 || count == 0xFFFF);
    check(UFieldData::GetFieldSizeByIndex(b, 0) == 0);

    static std::vector<uint8_t> buf(70000);
    size_t total = 2;
    for (unsigned short i = 1; i <= count && i != 0; ++i) {
        const unsigned short id = UFieldData::GetFieldID(b, i);
        const unsigned long size = UFieldData::GetFieldSizeByIndex(b, i);
        total += 4 + size;
        check(total <= received);
        check(UFieldData::GetFieldByIndex(b, i, buf.data(), buf.size()) == size);
        const unsigned long offset = size / 2 + (i & 1);
        const unsigned long expect = offset < size ? std::min<unsigned long>(size - offset, 3) : 0;
        check(UFieldData::ReadFieldByIndex(b, i, offset, buf.data(), 3) == expect);
        check(UFieldData::ReadFieldByIndex(b, i, size, buf.data(), buf.size()) == 0);

        // A lookup by id finds a field of that id (which one, when repeated, is not fixed).
        if (id != 0) {
            check(UFieldData::HasField(b, id));
            const unsigned long byId = UFieldData::GetFieldSize(b, id);
            check(UFieldData::GetField(b, id, buf.data(), buf.size()) == byId);
            check(UFieldData::ReadField(b, id, 1, buf.data(), buf.size()) == (byId > 1 ? byId - 1 : 0));
        }
        UFieldData::GetInteger(b, id);
        unsigned char pstr[256];
        UFieldData::GetPString(b, id, pstr, sizeof pstr);
        check(pstr[0] == std::min<unsigned long>(UFieldData::GetFieldSize(b, id), 255));
        char cstr[16];
        UFieldData::GetCString(b, id, cstr, sizeof cstr);
        check(std::memchr(cstr, 0, sizeof cstr) != nullptr);
    }
    for (unsigned short absent : {0, 1, 99, 101, 0x7FFF, 0xFFFF}) {
        const unsigned long size = UFieldData::GetFieldSize(b, absent);
        check(UFieldData::ReadField(b, absent, 0, buf.data(), buf.size()) == size);
        UFieldData::GetInteger(b, absent);
    }
    check(UFieldData::GetFieldCount(b) == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    try {
        TFieldDataPtr b(UFieldData::NewFromBytes(data, size));
        exercise(b.get(), size);

        // The same bytes handed to a block that already held fields, then read from an offset inside them.
        TFieldDataPtr reused(UFieldData::New());
        UFieldData::AddInteger(reused.get(), 101, 70000);
        UFieldData::SetDataHandle(reused.get(), UMemory::NewHandle(data, size), 0);
        exercise(reused.get(), size);
        const unsigned long offset = size ? data[0] % 4 : 0;
        UFieldData::SetDataHandle(reused.get(), UMemory::NewHandle(data, size), offset);
        exercise(reused.get(), size > offset ? size - offset : 0);

        // Appending to a received block keeps everything it held readable.
        const unsigned short before = UFieldData::GetFieldCount(b.get());
        try {
            UFieldData::AddField(b.get(), 4242, "appended", 8);
        } catch (const SError& e) {
            check(e.errClass == 1 && e.code == 10);
        }
        exercise(b.get(), size + 4 + 8 + (size < 2 ? 2 : 0));
        check(UFieldData::GetFieldCount(b.get()) >= before || before == 0xFFFF);
        THdlPtr detached(UFieldData::DetachDataHandle(b.get()));
        check(UFieldData::GetFieldCount(b.get()) == 0);
    } catch (const SError&) {
        std::abort(); // reading received bytes never fails
    }
    return 0;
}
