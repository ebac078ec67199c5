// Listing replies on arbitrary bytes: the bytes are a field block; every entry either becomes an item
// within the limits or the whole reply is refused as damaged, never read past.

#include "base/SError.h"
#include "files/FileList.h"
#include "protocol/UFieldData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFieldDataPtr fields(UFieldData::NewFromBytes(data, static_cast<unsigned long>(size)));
    try {
        const std::vector<SMyFileItem> items = ReadFileList(fields.get());
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].name.size() > 255) std::abort();
            if (i > 0 && FileNameLess(items[i].name, items[i - 1].name)) std::abort();
            (void)FileSizeText(items[i]);
        }
        CMyFileListModel model({});
        model.SetContent(items);
        for (int row = 0; row < model.rowCount(); ++row)
            for (int role = CMyFileListModel::NameRole; role <= CMyFileListModel::ChangedRole; ++role)
                (void)model.data(model.index(row), role);
    } catch (const SError&) {
        // A damaged entry: refused as a whole.
    }
    return 0;
}
