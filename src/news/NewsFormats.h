#pragma once
// The news listings as they arrive: the entries of a bundle listing (two wire forms), the article list of
// a category, and the thread tree built from it.
//
// Bundle listing, full form: every Field_NewsCatListData is one entry (5..300 bytes; others skipped):
//   u16 kind (2 bundle, 3 category), u16 count, then a bundle's u8 name length and name, or a category's
//   16-byte GUID, u32 add serial, u32 delete serial, u8 name length and name.
// Short form (when the first field is not a full-form entry): every Field_NewsCatListDataOld is u8 kind
//   (1 bundle, 10 category, 255 other) followed by the name.
//
// Article list (Field_NewsArtListData): u32 unused, u32 article count (at most 10000 are read), the
// category's name and description as length-prefixed strings, then per article: u32 id, u16 year,
// u16 milliseconds, u32 seconds of the year, u32 parent id, u32 flags, u16 flavour count, title and poster
// as length-prefixed strings, then per flavour a length-prefixed MIME type and a u16 size.

#include "protocol/UFieldData.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class CNZReadList;

// Failure codes of class 1 raised by the news code.
namespace NewsErr {
constexpr int16_t Damaged = 9;       // a listing or the read history holds inconsistent data
constexpr int16_t BadVersion = 7;    // the read history is of another version
constexpr int16_t BadMagic = 8;      // the read history is not one
constexpr int16_t InvalidIndex = 11; // the read history names blocks it does not have
} // namespace NewsErr

// Kinds of bundle-listing entries, both forms.
namespace NewsKind {
constexpr uint8_t kShortBundle = 1;
constexpr uint8_t kFullBundle = 2;
constexpr uint8_t kFullCategory = 3;
constexpr uint8_t kShortCategory = 10;
constexpr uint8_t kOther = 255;
} // namespace NewsKind

struct SNewsCatItm {
    QByteArray guid = QByteArray(16, '\0'); // full-form categories only
    uint32_t addSerial = 0;
    uint32_t deleteSerial = 0;
    uint16_t count = 0;
    uint8_t flags = 0; // bit 0: the category has articles the user has not read
    uint8_t kind = 0;
    QByteArray name; // Mac Roman, at most 255 bytes

    bool IsBundle() const { return kind == NewsKind::kShortBundle || kind == NewsKind::kFullBundle; }
    bool IsCategory() const { return kind == NewsKind::kShortCategory || kind == NewsKind::kFullCategory; }
    bool IsFullForm() const { return kind == NewsKind::kFullBundle || kind == NewsKind::kFullCategory; }
    bool HasNew() const { return flags & 1; }
};

// The order of names in listings: the common prefix compared without regard to case, then the shorter
// name first. Returns <0, 0 or >0.
int CompareNewsNames(const QByteArray& a, const QByteArray& b);

// The entries of a bundle-listing reply, sorted by name. False when a short-form entry is too short to
// hold a kind and a name (the whole listing then counts as failed and `out` is empty).
bool ParseNewsCatList(const TFieldDataObj* fields, std::vector<SNewsCatItm>& out);

// 8-byte date of articles: year, milliseconds, seconds since 00:00 on 1 January of that year.
struct SDateTimeStamp {
    uint16_t year = 0;
    uint16_t milliseconds = 0;
    uint32_t seconds = 0;
    static SDateTimeStamp FromBytes(const char* p);
    void ToBytes(char* p) const;
    // The calendar date and time as stored (no time-zone shift); invalid for year 0.
    QDateTime ToDateTime() const;
    static SDateTimeStamp FromDateTime(const QDateTime& when);
};

// Flavour codes OR-ed into an article's flavour kinds.
uint16_t NewsFlavourKind(QByteArrayView mimeType);

struct SMyNewsArticle {
    uint32_t id = 0;
    uint32_t parentId = 0; // as listed (0: top of a thread)
    SDateTimeStamp date;
    uint32_t flags = 0;
    uint16_t flavourCount = 0;
    uint16_t flavourKinds = 0;
    uint32_t size = 0; // all flavours together
    bool read = false;
    QByteArray title;  // at most 31 bytes
    QByteArray poster; // at most 31 bytes
};

namespace NewsLimits {
constexpr uint32_t kMaxArticles = 10000;
constexpr int kMaxTitle = 31;
constexpr int kArticleFixedSize = 24;  // up to the title's length byte
constexpr int kMaxArticleText = 65536; // shown of an article's text
} // namespace NewsLimits

// Reads the records of an article list one by one, handing each to `onArticle` (a plain read without a
// tree). `declaredCount` gets the header's count (capped at 10000; 0 when the header is short). Returns
// false when the header is short. A record that does not fit raises class 1, code 9 after the records
// before it have been handed over. The callback may take the record's contents.
bool ReadNewsArticleList(const QByteArray& blob, uint32_t& declaredCount,
                         const std::function<void(SMyNewsArticle&)>& onArticle);

// The threads of a category: each reply under its parent, in the order listed.
class CMyNewsThreadTree {
public:
    static constexpr int kNone = -1;
    struct Node {
        SMyNewsArticle article;
        int parent = kNone;
        std::vector<int> children;
        bool expanded = false;
    };

    void Clear();
    // Room for `count` articles, so a listing is laid out without growing the tree as it goes.
    void Reserve(size_t count);
    // Adds one listed article: under the first listed article with its parent id, else at the top level.
    // A parent at the top level is set collapsed, one deeper down expanded.
    int Add(SMyNewsArticle article);
    const std::vector<Node>& Nodes() const { return fNodes; }
    const std::vector<int>& Top() const { return fTop; }
    const Node& At(int index) const { return fNodes[size_t(index)]; }
    Node& At(int index) { return fNodes[size_t(index)]; }
    // The first listed article with this id, or kNone.
    int Find(uint32_t id) const;
    // The position of a node among its siblings.
    int RowOf(int index) const;
    size_t Count() const { return fNodes.size(); }

private:
    std::vector<Node> fNodes;
    std::vector<int> fTop;
    std::unordered_map<uint32_t, int> fById; // first listed wins
};

// Parses an article list into `tree` (cleared first), taking each article's read mark from `readList`
// (may be null) and, after the last record, making the read list forget ids that were not listed. The
// records before a damaged one stay in the tree; the damage then raises class 1, code 9.
void ParseNewsArticleList(const QByteArray& blob, CNZReadList* readList, CMyNewsThreadTree& tree);
