// The news listings: both bundle-listing forms, the article list and the thread tree built from it.

#include "news/NewsFormats.h"
#include "base/ByteOrder.h"
#include "base/SError.h"
#include "news/CMyNews.h"
#include "news/NewsHistory.h"
#include "news/NewsModels.h"
#include "protocol/Catalogue.h"
#include "support/SessionTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QByteArray U16(uint16_t v) {
    char b[2];
    PutU16BE(b, v);
    // The length is given because the bytes may contain zeros, at which a plain C string would
    // end.
    return QByteArray(b, 2);
}

QByteArray U32(uint32_t v) {
    char b[4];
    PutU32BE(b, v);
    return QByteArray(b, 4);
}

// One length byte precedes the text, so only lengths up to 255 are written truly; 296 wraps to 40.
QByteArray P(const QByteArray& s) {
    return char(s.size()) + s;
}

QByteArray Bundle(const QByteArray& name, uint16_t count = 0) {
    return U16(2) + U16(count) + P(name);
}

// After kind and count come a 16-byte id ending in 1, two 32-bit numbers of which only the first
// can be chosen, and the name.
QByteArray Category(const QByteArray& name, uint16_t count, uint32_t add) {
    return U16(3) + U16(count) + QByteArray(15, '\0') + char(1) + U32(add) + U32(0) + P(name);
}

std::vector<SNewsCatItm> Parse(const FieldBytes& fields, bool* ok = nullptr) {
    TFieldDataPtr block = MakeBlock(fields.Bytes());
    std::vector<SNewsCatItm> items;
    const bool parsed = ParseNewsCatList(block.get(), items);
    if (ok) *ok = parsed;
    return items;
}

// Gives name and kind of each entry in the order held, so one comparison checks content, number
// and sorting.
QByteArray Names(const std::vector<SNewsCatItm>& items) {
    QByteArrayList out;
    for (const SNewsCatItm& i : items)
        out << i.name + ':' + QByteArray::number(i.kind);
    return out.join(',');
}

// Each flavour adds its type and a size of 1000: the first is text, any further one a picture. The
// date is 3600 seconds into 2026.
QByteArray Record(uint32_t id, uint32_t parent, const QByteArray& title, uint16_t flavours = 1) {
    QByteArray r = U32(id) + U16(2026) + U16(0) + U32(3600) + U32(parent) + U32(0) + U16(flavours) +
                   P(title) + P("poster");
    for (uint16_t f = 0; f < flavours; ++f)
        r += P(f == 0 ? "text/plain" : "image/gif") + U16(1000);
    return r;
}

// The count is given apart from the records, so a test can declare more than it supplies.
QByteArray ArticleList(uint32_t count, const QByteArray& records) {
    return U32(0) + U32(count) + P("Cat") + P("about") + records;
}

} // namespace

TEST(NewsListings, FullFormKeepsItsOwnEntriesAndSkipsBadOnes) {
    bool ok = false;
    // Two entries test the name's length. The 296-character one makes 2 + 2 + 1 + 296 = 301 bytes
    // and is dropped; the last declares 40 characters but has three, and is kept with those.
    const auto items = Parse(FieldBytes()
                                 .Add(Field_NewsCatListData, Bundle("zeta", 4))
                                 .Add(Field_NewsCatListDataOld, QByteArray("\x01short"))
                                 .Add(Field_NewsCatListData, Category("Alpha", 3, 9))
                                 .Add(Field_NewsCatListData, U16(2) + U16(0))              // 4 bytes
                                 .Add(Field_NewsCatListData, Bundle(QByteArray(296, 'x'))) // 301 bytes
                                 .Add(Field_NewsCatListData, U16(5) + U16(0) + P("kind5"))
                                 .Add(Field_NewsCatListData, U16(2) + U16(0) + char(40) + "cut"),
                             &ok);
    ASSERT_TRUE(ok);
    // Sorted by name without regard to case, not in order of arrival. The short-form entry is left
    // out, since the listing is in the full form.
    EXPECT_EQ(Names(items), QByteArray("Alpha:3,cut:2,zeta:2"));
    EXPECT_EQ(items[0].addSerial, 9u);
    EXPECT_EQ(items[0].count, 3);
    EXPECT_EQ(items[0].guid, QByteArray(15, '\0') + char(1));
    EXPECT_EQ(items[2].count, 4);
}

TEST(NewsListings, ShortFormKindsAndItsFailure) {
    bool ok = false;
    // A short entry is a kind byte and the name, with no length. The pieces are joined at run time
    // because "\x01bundle" would read the b as part of the escape.
    auto items = Parse(FieldBytes()
                           .Add(Field_NewsCatListDataOld, QByteArray("\x0a") + "Cats")
                           .Add(Field_NewsCatListDataOld, QByteArray("\x01") + "bundle")
                           .Add(Field_NewsCatListDataOld, QByteArray("\xff") + "odd"),
                       &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Names(items), QByteArray("bundle:1,Cats:10,odd:255"));
    EXPECT_TRUE(items[0].IsBundle());
    EXPECT_TRUE(items[1].IsCategory());
    // The short form carries no id, so 16 zero bytes take its place.
    EXPECT_EQ(items[1].guid, QByteArray(16, '\0'));
    items = Parse(FieldBytes()
                      .Add(Field_NewsCatListDataOld, "\x01"
                                                     "a")
                      .Add(Field_NewsCatListDataOld, "\x01"),
                  &ok);
    EXPECT_FALSE(ok);
    // The second entry has a kind but no name. That fails the whole listing, and the good entry
    // before it is dropped too.
    EXPECT_TRUE(items.empty());
}

TEST(NewsListings, NamesCompareWithoutCaseThenShorterFirst) {
    EXPECT_EQ(CompareNewsNames("abc", "ABC"), 0);
    EXPECT_LT(CompareNewsNames("ab", "abc"), 0);
    // The first differing letter decides; length counts only when one name begins with the other.
    EXPECT_GT(CompareNewsNames("b", "Abc"), 0);
}

TEST(NewsArticles, RepliesGoUnderTheirParentAndOrphansToTheTop) {
    CMyNewsThreadTree tree;
    // Article 4 names 9 as its parent before 9 has been read, so it goes to the top level and
    // stays there. The top is then 1, 4, 9 and 5.
    const QByteArray records = Record(1, 0, "top") + Record(2, 1, "reply") + Record(3, 2, "deeper") +
                               Record(4, 9, "parent comes later") + Record(9, 0, "late parent") +
                               Record(5, 0, QByteArray(40, 'T'), 2);
    ParseNewsArticleList(ArticleList(6, records), nullptr, tree);
    ASSERT_EQ(tree.Count(), 6u);
    ASSERT_EQ(tree.Top().size(), 4u);
    const auto& top = tree.At(tree.Top()[0]);
    ASSERT_EQ(top.children.size(), 1u);
    EXPECT_FALSE(top.expanded); // a parent at the top level starts collapsed
    const auto& reply = tree.At(top.children[0]);
    EXPECT_EQ(reply.article.title, "reply");
    EXPECT_TRUE(reply.expanded); // one deeper down starts open
    EXPECT_EQ(tree.At(tree.Top()[1]).article.id, 4u);
    const SMyNewsArticle& big = tree.At(tree.Top()[3]).article;
    // A title of 40 characters is cut to 31.
    EXPECT_EQ(big.title, QByteArray(31, 'T'));
    // The size is the sum over both flavours, 2 * 1000.
    EXPECT_EQ(big.size, 2000u);
    EXPECT_EQ(big.flavourKinds, 1 | 11);
    // 2000 / 1024 is about 1.95 and shows as 2K, while exactly 1024 stays 1K.
    EXPECT_EQ(CMyNewsArticleModel::SizeText(big.size), QStringLiteral("2K"));
    EXPECT_EQ(CMyNewsArticleModel::SizeText(1024), QStringLiteral("1K"));
    EXPECT_EQ(CMyNewsArticleModel::SizeText(0), QStringLiteral("0K"));
    EXPECT_EQ(big.date.ToDateTime(), QDateTime(QDate(2026, 1, 1), QTime(1, 0), QTimeZone::utc()));
}

TEST(NewsArticles, ACountBeyondTheRecordsKeepsWhatWasReadAndFails) {
    CMyNewsThreadTree tree;
    const QByteArray records = Record(1, 0, "a") + Record(2, 0, "b") + Record(3, 0, "c");
    try {
        ParseNewsArticleList(ArticleList(20000, records), nullptr, tree);
        FAIL() << "no failure";
    } catch (const SError& err) {
        EXPECT_EQ(err.errClass, 1);
        EXPECT_EQ(err.code, 9);
    }
    // The three records read before the failure stay in the tree, so the caller can show them
    // despite the exception.
    EXPECT_EQ(tree.Count(), 3u);
    // A title running past the end fails likewise; a short header is an empty listing.
    QByteArray cut = Record(1, 0, "whole") + Record(2, 0, "cut");
    // A record ends in 11 bytes of flavour type and 2 of size. Taking off 12 leaves only the
    // type's length byte, which promises ten characters that aren't there.
    cut.chop(12);
    EXPECT_THROW(ParseNewsArticleList(ArticleList(2, cut), nullptr, tree), SError);
    // Parsing starts by emptying the tree, so the three articles from before are gone and only
    // "whole" is left.
    EXPECT_EQ(tree.Count(), 1u);
    // The header ends before its second string, so the declared count of 5 is ignored and nothing
    // is thrown.
    ParseNewsArticleList(U32(0) + U32(5) + P("name"), nullptr, tree);
    EXPECT_EQ(tree.Count(), 0u);
}

TEST(NewsArticles, ReadMarksComeFromTheReadListWhichForgetsUnlistedIds) {
    CNZReadList list;
    for (uint32_t id : {2, 7, 42})
        list.SetRead(id, true);
    CMyNewsThreadTree tree;
    ParseNewsArticleList(ArticleList(2, Record(2, 0, "a") + Record(3, 0, "b")), &list, tree);
    EXPECT_TRUE(tree.At(0).article.read);
    EXPECT_FALSE(tree.At(1).article.read);
    // Articles 7 and 42 are no longer listed and are forgotten, and the unread 3 is not added.
    // Dropping them also marks the list as changed.
    EXPECT_EQ(list.Ids(), std::vector<uint32_t>{2});
    EXPECT_EQ(list.ArticleCount(), 2u);
    EXPECT_TRUE(list.IsChanged());
}

TEST(NewsArticles, ReplyTitles) {
    // Only the exact start "Re: ", with capital R and a space, counts as a reply already. The last
    // title is cut so that prefix and text make 4 + 27 = 31 characters.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"hello", "Re: hello"},
        {"Re: hello", "Re: hello"},
        {"re: hello", "Re: re: hello"},
        {"Re:hello", "Re: Re:hello"},
        {QByteArray(30, 'x'), "Re: " + QByteArray(27, 'x')},
    };
    for (const auto& [title, reply] : cases)
        EXPECT_EQ(CMyNews::ReplyTitle(title), reply) << title.constData();
}
