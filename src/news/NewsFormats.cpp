/*
 * Turns the news data a server sends into the structures the news windows work on. Bundle listings
 * come in as one field per entry and leave as a list sorted by name. An article list is a single
 * blob: ReadNewsArticleList walks it front to back and hands each article to a callback, which
 * ParseNewsArticleList uses to set the read mark and hang the article in the thread tree. The
 * string helpers share that walk's cursor and a flag that stays false once a string overruns the
 * blob. Numbers are big-endian.
 */
#include "news/NewsFormats.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "news/NewsHistory.h"
#include "protocol/Catalogue.h"

#include <QTimeZone>

#include <algorithm>

namespace {

// Kind, entry count and the name's length byte: a bundle with an empty name.
constexpr unsigned long kMinFullEntry = 5;
constexpr unsigned long kMaxFullEntry = 300;
constexpr int kMaxShortEntry = 256;

// After kind and count, a bundle has its name length at offset 4; a category first has a 16-byte
// GUID and two serials, which moves it to 28. A 12-byte bundle entry claiming a 20-byte name
// yields 12 - 4 - 1 = 7 bytes. On false, item may be partly filled, so the caller drops it.
bool ParseFullEntry(const QByteArray& bytes, SNewsCatItm& item) {
    const auto size = unsigned(bytes.size());
    if (size < kMinFullEntry || size > kMaxFullEntry) return false;
    const char* p = bytes.constData();
    const uint16_t kind = GetU16BE(p);
    item.count = GetU16BE(p + 2);
    unsigned nameAt = 0;
    if (kind == NewsKind::kFullBundle) {
        nameAt = 4;
    } else if (kind == NewsKind::kFullCategory) {
        if (size < 29) return false;
        item.guid = bytes.mid(4, 16);
        item.addSerial = GetU32BE(p + 20);
        item.deleteSerial = GetU32BE(p + 24);
        nameAt = 28;
    } else {
        return false;
    }
    item.kind = uint8_t(kind);
    // A name claiming more bytes than the entry holds keeps what is there.
    const unsigned length = std::min<unsigned>(uint8_t(p[nameAt]), size - nameAt - 1);
    item.name = bytes.mid(int(nameAt + 1), int(length));
    return true;
}

// A length-prefixed string where it lies in the blob (nothing copied).
QByteArrayView PStringView(const char*& p, const char* end, bool& ok) {
    if (p >= end) {
        ok = false;
        return {};
    }
    const int length = uint8_t(*p);
    // Compared as a remaining count, so no pointer past the end is formed. On failure the cursor
    // stays put.
    if (end - p - 1 < length) {
        ok = false;
        return {};
    }
    const QByteArrayView text(p + 1, length);
    p += 1 + length;
    return text;
}

// At most `limit` bytes of a length-prefixed string, copied once.
QByteArray PStringCut(const char*& p, const char* end, bool& ok, qsizetype limit) {
    // The cursor passes the whole string even when the copy is cut, so the next field is still
    // read from its proper place.
    const QByteArrayView text = PStringView(p, end, ok);
    return text.first(std::min(text.size(), limit)).toByteArray();
}

} // namespace

// Case is ignored and a prefix sorts first: "News" against "news2" ties over 4 bytes, then 4 < 5
// gives -1.
int CompareNewsNames(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const int c = qstrnicmp(a.constData(), b.constData(), size_t(n));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool ParseNewsCatList(const TFieldDataObj* fields, std::vector<SNewsCatItm>& out) {
    out.clear();
    const unsigned short count = UFieldData::GetFieldCount(fields);
    if (count == 0) return true;
    // The first field settles the format for the whole list; fields of another type are skipped.
    // Field indexes start at 1.
    const bool full = UFieldData::GetFieldID(fields, 1) == Field_NewsCatListData;
    for (unsigned short i = 1; i <= count; ++i) {
        const unsigned short id = UFieldData::GetFieldID(fields, i);
        if (full) {
            if (id != Field_NewsCatListData) continue;
            SNewsCatItm item;
            if (ParseFullEntry(UFieldData::GetFieldDataByIndex(fields, i), item))
                out.push_back(std::move(item));
            continue;
        }
        if (id != Field_NewsCatListDataOld) continue;
        const QByteArray bytes = UFieldData::GetFieldDataByIndex(fields, i).left(kMaxShortEntry);
        // A short entry is a kind byte and a name. One without a name voids the whole list,
        // whereas a bad full entry is merely left out.
        if (bytes.size() < 2) {
            out.clear();
            return false;
        }
        SNewsCatItm item;
        item.kind = uint8_t(bytes[0]);
        item.name = bytes.mid(1);
        out.push_back(std::move(item));
    }
    // Stable, so names differing only in case keep the order in which they arrived.
    std::stable_sort(out.begin(), out.end(), [](const SNewsCatItm& a, const SNewsCatItm& b) {
        return CompareNewsNames(a.name, b.name) < 0;
    });
    return true;
}

// --- dates -----------------------------------------------------------------------------------------

SDateTimeStamp SDateTimeStamp::FromBytes(const char* p) {
    SDateTimeStamp d;
    d.year = GetU16BE(p);
    d.milliseconds = GetU16BE(p + 2);
    d.seconds = GetU32BE(p + 4);
    return d;
}

void SDateTimeStamp::ToBytes(char* p) const {
    PutU16BE(p, year);
    PutU16BE(p + 2, milliseconds);
    PutU32BE(p + 4, seconds);
}

QDateTime SDateTimeStamp::ToDateTime() const {
    if (year == 0) return {};
    const QDateTime start(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Seconds count from 1 January UTC. They are widened first because a 32-bit product would wrap
    // after about 49 days.
    return start.addMSecs(qint64(seconds) * 1000 + milliseconds);
}

SDateTimeStamp SDateTimeStamp::FromDateTime(const QDateTime& when) {
    const QDateTime utc = when.toUTC();
    SDateTimeStamp d;
    // The year must be the UTC one: 00:30 on 1 January at UTC+1 still belongs to the previous
    // year, and the local year would make the offset negative.
    d.year = uint16_t(utc.date().year());
    const QDateTime start(QDate(d.year, 1, 1), QTime(0, 0), QTimeZone::utc());
    const qint64 ms = start.msecsTo(utc);
    d.seconds = uint32_t(ms / 1000);
    d.milliseconds = uint16_t(ms % 1000);
    return d;
}

uint16_t NewsFlavourKind(QByteArrayView mimeType) {
    if (mimeType == QByteArrayView("text/plain")) return 1;
    if (mimeType == QByteArrayView("image/jpeg")) return 10;
    if (mimeType == QByteArrayView("image/gif")) return 11;
    // Matching is exact, including case. An unknown type adds no kind bits, but its size still
    // counts towards the article.
    return 0;
}

// --- article list ----------------------------------------------------------------------------------

bool ReadNewsArticleList(const QByteArray& blob, uint32_t& declaredCount,
                         const std::function<void(SMyNewsArticle&)>& onArticle) {
    declaredCount = 0;
    const char* p = blob.constData();
    const char* const end = p + blob.size();
    if (blob.size() < 8) return false;
    // Articles beyond the limit are ignored, and declaredCount reports the limited number.
    const uint32_t count = std::min(GetU32BE(p + 4), NewsLimits::kMaxArticles);
    p += 8;
    bool ok = true;
    PStringView(p, end, ok); // category name
    PStringView(p, end, ok); // description
    if (!ok) return false;
    declaredCount = count;
    for (uint32_t n = 0; n < count; ++n) {
        // Checked before the fixed fields are read. Damage from here on goes to Fail instead of
        // returning false, and articles already passed to the callback are not taken back.
        if (end - p < NewsLimits::kArticleFixedSize) Fail(ErrClass::General, NewsErr::Damaged);
        SMyNewsArticle a;
        a.id = GetU32BE(p);
        a.date = SDateTimeStamp::FromBytes(p + 4);
        a.parentId = GetU32BE(p + 12);
        a.flags = GetU32BE(p + 16);
        a.flavourCount = GetU16BE(p + 20);
        p += 22;
        a.title = PStringCut(p, end, ok, NewsLimits::kMaxTitle);
        if (ok) a.poster = PStringCut(p, end, ok, NewsLimits::kMaxTitle);
        for (uint16_t f = 0; ok && f < a.flavourCount; ++f) {
            const QByteArrayView type = PStringView(p, end, ok);
            if (!ok || end - p < 2) {
                ok = false;
                break;
            }
            a.flavourKinds |= NewsFlavourKind(type);
            a.size += GetU16BE(p);
            p += 2;
        }
        if (!ok) Fail(ErrClass::General, NewsErr::Damaged);
        onArticle(a);
    }
    return true;
}

void CMyNewsThreadTree::Clear() {
    fNodes.clear();
    fTop.clear();
    fById.clear();
}

int CMyNewsThreadTree::Find(uint32_t id) const {
    const auto it = fById.find(id);
    return it == fById.end() ? kNone : it->second;
}

void CMyNewsThreadTree::Reserve(size_t count) {
    fNodes.reserve(count);
    fTop.reserve(count);
    fById.reserve(count);
}

int CMyNewsThreadTree::Add(SMyNewsArticle article) {
    const int index = int(fNodes.size());
    // Looked up before the article itself is registered, so a parent must come earlier in the
    // list. A reply whose parent is unknown, or is itself, becomes a top-level thread.
    const int parent = article.parentId ? Find(article.parentId) : kNone;
    const uint32_t id = article.id;
    Node& node = fNodes.emplace_back();
    node.article = std::move(article);
    node.parent = parent;
    if (parent == kNone) {
        fTop.push_back(index);
    } else {
        // Fetched only after emplace_back, which may move the nodes; links are kept as indexes for
        // the same reason.
        Node& p = fNodes[size_t(parent)];
        p.children.push_back(index);
        // A top-level article stays folded when it gets replies, while deeper ones open. Unfolding
        // a thread thus shows all of it.
        p.expanded = p.parent != kNone;
    }
    // With a duplicate id the first article keeps the entry, so replies attach to it; the second
    // still has its own node.
    fById.try_emplace(id, index);
    return index;
}

int CMyNewsThreadTree::RowOf(int index) const {
    const Node& node = At(index);
    const std::vector<int>& siblings = node.parent == kNone ? fTop : At(node.parent).children;
    const auto it = std::find(siblings.begin(), siblings.end(), index);
    return it == siblings.end() ? -1 : int(it - siblings.begin());
}

void ParseNewsArticleList(const QByteArray& blob, CNZReadList* readList, CMyNewsThreadTree& tree) {
    tree.Clear();
    uint32_t declared = 0;
    bool told = false;
    ReadNewsArticleList(blob, declared, [&](SMyNewsArticle& a) {
        if (!told) {
            // The count is known only once the header has been read, so it is passed on at the
            // first article, before any CheckRead.
            if (readList) readList->SetArticleCount(declared);
            tree.Reserve(declared);
            told = true;
        }
        a.read = readList && readList->CheckRead(a.id);
        tree.Add(std::move(a));
    });
    // Runs after every listed article went through CheckRead. A list that delivered no article
    // leaves the read list untouched.
    if (told && readList) readList->PurgeUnchecked();
}
