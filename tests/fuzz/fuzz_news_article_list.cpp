// Article lists on arbitrary bytes: the records before any damage form a tree in which every reply sits
// under an article listed before it; read marks match the read list, and the model answers every role.

#include "base/SError.h"
#include "news/NewsHistory.h"
#include "news/NewsModels.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray blob(reinterpret_cast<const char*>(data), qsizetype(size));
    CNZReadList readList;
    for (uint32_t id = 0; id < 16; ++id)
        readList.SetRead(id * 3, true);
    CMyNewsArticleModel model({});
    try {
        model.SetContent(blob, &readList);
    } catch (const SError& err) {
        if (err.code != 9) std::abort();
    }
    const CMyNewsThreadTree& tree = model.Tree();
    if (tree.Count() > 10000) std::abort();
    for (size_t i = 0; i < tree.Count(); ++i) {
        const auto& node = tree.At(int(i));
        if (node.parent >= int(i)) std::abort();
        if (node.article.title.size() > 31 || node.article.poster.size() > 31) std::abort();
        if (node.article.read != readList.IsRead(node.article.id)) std::abort();
        const QModelIndex index = model.IndexOf(node.article.id);
        if (!index.isValid()) std::abort();
        for (int column = 0; column < CMyNewsArticleModel::ColumnCount; ++column)
            (void)model.data(model.index(index.row(), column, index.parent()), Qt::DisplayRole);
        for (int role = NewsRole::Title; role <= NewsRole::Changed; ++role)
            (void)model.data(index, role);
    }
    return 0;
}
