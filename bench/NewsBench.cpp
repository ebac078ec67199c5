// News: an article list of 10,000 articles parsed and built into the thread model, against a plain walk
// over the same bytes that only reads the records; and loading the read history of 500 categories (the
// file opened, every category's read list loaded), against reading the same file's bytes in one go.
#include "base/ByteOrder.h"
#include "news/NewsHistory.h"
#include "news/NewsModels.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

constexpr uint32_t kArticles = 10000;
constexpr uint32_t kCategories = 500;

void Put16(QByteArray& b, uint16_t v) {
    char c[2];
    PutU16BE(c, v);
    b.append(c, 2);
}

void Put32(QByteArray& b, uint32_t v) {
    char c[4];
    PutU32BE(c, v);
    b.append(c, 4);
}

void PutP(QByteArray& b, const QByteArray& s) {
    b.append(char(s.size()));
    b.append(s);
}

// Threads of a few articles each: every article but the first of a thread answers the one before it.
QByteArray MakeArticleList() {
    QByteArray b;
    Put32(b, 0);
    Put32(b, kArticles);
    PutP(b, "Category");
    PutP(b, "A category for the benchmark");
    for (uint32_t id = 1; id <= kArticles; ++id) {
        Put32(b, id);
        Put16(b, 2026);
        Put16(b, 0);
        Put32(b, id * 60);
        Put32(b, id % 4 == 1 ? 0 : id - 1);
        Put32(b, 0);
        Put16(b, 1);
        PutP(b, "Article title number " + QByteArray::number(id));
        PutP(b, "Poster");
        PutP(b, "text/plain");
        Put16(b, uint16_t(100 + id % 900));
    }
    return b;
}

void BM_NewsArticles_ThreadModel_10000(benchmark::State& state) {
    const QByteArray blob = MakeArticleList();
    CNZReadList readList;
    for (uint32_t id = 1; id <= kArticles; id += 2)
        readList.SetRead(id, true);
    CMyNewsArticleModel model({});
    for (auto _ : state) {
        model.SetContent(blob, &readList);
        benchmark::DoNotOptimize(model.Tree().Count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kArticles);
    state.SetBytesProcessed(int64_t(state.iterations()) * blob.size());
}
BENCHMARK(BM_NewsArticles_ThreadModel_10000)->Unit(benchmark::kMillisecond);

// Reference: the same records walked with bounds checks and their fields read, nothing kept.
uint64_t PlainWalk(const QByteArray& blob) {
    const auto* p = reinterpret_cast<const uint8_t*>(blob.constData());
    const uint8_t* const end = p + blob.size();
    uint64_t sum = 0;
    const uint32_t count = GetU32BE(p + 4);
    p += 8;
    p += 1 + *p;
    p += 1 + *p;
    for (uint32_t n = 0; n < count && end - p >= 24; ++n) {
        sum += GetU32BE(p) + GetU32BE(p + 12);
        const uint16_t flavours = GetU16BE(p + 20);
        p += 22;
        p += 1 + *p; // title
        p += 1 + *p; // poster
        for (uint16_t f = 0; f < flavours && p < end; ++f) {
            p += 1 + *p;
            sum += GetU16BE(p);
            p += 2;
        }
    }
    return sum;
}

void BM_NewsArticles_PlainWalk_10000(benchmark::State& state) {
    const QByteArray blob = MakeArticleList();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainWalk(blob));
    state.SetItemsProcessed(int64_t(state.iterations()) * kArticles);
    state.SetBytesProcessed(int64_t(state.iterations()) * blob.size());
}
BENCHMARK(BM_NewsArticles_PlainWalk_10000)->Unit(benchmark::kMillisecond);

QByteArray CategoryGuid(uint32_t n) {
    QByteArray g(16, 'g');
    PutU32BE(g.data() + 12, n);
    return g;
}

// A history of 500 categories with 40 read ids each.
struct HistoryFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("News History"));
    HistoryFile() {
        CMyNewsReadHistory history(path);
        for (uint32_t c = 1; c <= kCategories; ++c) {
            std::shared_ptr<CNZReadList> list = history.GetReadList(CategoryGuid(c));
            for (uint32_t id = 1; id <= 40; ++id)
                list->SetRead(id * 7, true);
        }
    }
};

void BM_NewsHistory_Load500(benchmark::State& state) {
    HistoryFile file;
    size_t ids = 0;
    for (auto _ : state) {
        auto history = std::make_unique<CMyNewsReadHistory>(file.path);
        for (uint32_t c = 1; c <= kCategories; ++c)
            ids += history->GetReadList(CategoryGuid(c))->Ids().size();
        state.PauseTiming();
        history.reset(); // writes the use stamps back; not part of loading
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ids);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCategories);
}
BENCHMARK(BM_NewsHistory_Load500)->Unit(benchmark::kMillisecond);

// Reference: the same file read in one go and its table walked.
void BM_NewsHistory_ReadFileBytes500(benchmark::State& state) {
    HistoryFile file;
    uint64_t sum = 0;
    for (auto _ : state) {
        QFile f(file.path);
        if (!f.open(QIODevice::ReadOnly)) state.SkipWithError("cannot read");
        const QByteArray bytes = f.readAll();
        for (uint32_t c = 0; c < kCategories; ++c)
            sum += GetU32BE(bytes.constData() + 512 + c * 28 + 16);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCategories);
}
BENCHMARK(BM_NewsHistory_ReadFileBytes500)->Unit(benchmark::kMillisecond);

} // namespace
