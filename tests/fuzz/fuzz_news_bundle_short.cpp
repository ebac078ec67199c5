// Short-form bundle listings on arbitrary bytes: the input is cut into entries (a u8 length, then that
// many bytes), each one listing field; a listing is either refused whole or every entry keeps its kind
// byte and a name of at most 255 bytes.

#include "news/NewsFormats.h"
#include "protocol/Catalogue.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFieldDataPtr fields(UFieldData::New());
    size_t at = 0, entries = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        UFieldData::AddField(fields.get(), Field_NewsCatListDataOld, data + at + 1, n);
        at += 1 + n;
        ++entries;
    }
    std::vector<SNewsCatItm> items;
    if (!ParseNewsCatList(fields.get(), items)) {
        if (!items.empty()) std::abort();
        return 0;
    }
    if (items.size() != UFieldData::GetFieldCount(fields.get()) || items.size() > entries) std::abort();
    for (const SNewsCatItm& item : items)
        if (item.name.isEmpty() || item.name.size() > 255 || item.guid != QByteArray(16, '\0')) std::abort();
    return 0;
}
