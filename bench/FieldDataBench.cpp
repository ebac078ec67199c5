// Field lookups by id on a block of 10,000 fields: the block's sorted index (built once per change, then a
// binary search per lookup) against a plain linear walk over the same bytes.
#include "protocol/UFieldData.h"

#include "base/ByteOrder.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kFields = 10000;

// Ids in scattered order so neither the sort nor the scan is helped by the layout.
std::vector<unsigned short> MakeIds() {
    std::vector<unsigned short> ids;
    ids.reserve(kFields);
    for (unsigned i = 0; i < kFields; ++i)
        ids.push_back(static_cast<unsigned short>(1 + (i * 7919u) % 60000u));
    return ids;
}

TFieldDataPtr MakeBlock(const std::vector<unsigned short>& ids) {
    TFieldDataPtr b(UFieldData::New());
    for (unsigned i = 0; i < kFields; ++i)
        UFieldData::AddInteger(b.get(), ids[i], 70000 + long(i));
    return b;
}

// Lookup order: a stride through the ids, so consecutive lookups never hit the one-entry cache.
unsigned short NextProbe(const std::vector<unsigned short>& ids, unsigned& at) {
    at = (at + 3571u) % kFields;
    return ids[at];
}

void BM_FieldLookup_10000(benchmark::State& state) {
    const auto ids = MakeIds();
    TFieldDataPtr b = MakeBlock(ids);
    unsigned at = 0;
    long sum = 0;
    for (auto _ : state) {
        sum += UFieldData::GetInteger(b.get(), NextProbe(ids, at));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldLookup_10000);

// Reference: walk the wire bytes from the start until the id is found, then read its value as GetInteger
// does.
long LinearLookup(const uint8_t* p, size_t size, unsigned short id) {
    ByteReader r(p, size);
    const unsigned count = r.ReadU16();
    for (unsigned i = 0; i < count; ++i) {
        const unsigned short fieldId = r.ReadU16();
        const unsigned short len = r.ReadU16();
        if (fieldId == id) {
            const uint8_t* data = r.Current();
            if (len == 2) return GetU16BE(data);
            if (len >= 4) return GetS32BE(data);
            return len == 1 ? data[0] : 0;
        }
        r.Skip(len);
    }
    return 0;
}

void BM_FieldLookup_LinearScan_10000(benchmark::State& state) {
    const auto ids = MakeIds();
    TFieldDataPtr b = MakeBlock(ids);
    const QByteArray bytes = UFieldData::GetBytes(b.get());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    unsigned at = 0;
    long sum = 0;
    for (auto _ : state) {
        sum += LinearLookup(p, size_t(bytes.size()), NextProbe(ids, at));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldLookup_LinearScan_10000);

// Building the block and its index: 10,000 appends, then the first lookup pays for the index.
void BM_FieldBuildAndIndex_10000(benchmark::State& state) {
    const auto ids = MakeIds();
    for (auto _ : state) {
        TFieldDataPtr b = MakeBlock(ids);
        benchmark::DoNotOptimize(UFieldData::GetFieldSize(b.get(), ids[0]));
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(BM_FieldBuildAndIndex_10000);

} // namespace
