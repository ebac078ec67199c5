// Full-form bundle listings on arbitrary bytes: the input is cut into entries (a u16 length, then that
// many bytes) each sent as one listing field; every kept entry is of a known kind with a name inside it.

#include "base/ByteOrder.h"
#include "news/NewsFormats.h"
#include "news/NewsModels.h"
#include "protocol/Catalogue.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFieldDataPtr fields(UFieldData::New());
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(GetU16BE(data + at), size - at - 2);
        // Every fourth entry goes as a short-form field, which the full form must ignore.
        const uint16_t id = (at % 4 == 3) ? Field_NewsCatListDataOld : Field_NewsCatListData;
        UFieldData::AddField(fields.get(), at == 0 ? Field_NewsCatListData : id, data + at + 2, n);
        at += 2 + n;
    }
    std::vector<SNewsCatItm> items;
    if (!ParseNewsCatList(fields.get(), items)) std::abort();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].IsFullForm() || items[i].name.size() > 255 || items[i].guid.size() != 16) std::abort();
        if (i > 0 && CompareNewsNames(items[i - 1].name, items[i].name) > 0) std::abort();
    }
    CMyNewsBundleModel model({});
    model.SetContent(items);
    for (int row = 0; row < model.rowCount(); ++row)
        for (int role = NewsRole::Title; role <= NewsRole::Changed; ++role)
            (void)model.data(model.index(row), role);
    return 0;
}
