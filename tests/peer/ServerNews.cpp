// The test server's news transactions: bundle listings (full or short form), article lists, articles,
// posting and deleting, new bundles and categories, and the message board with its announced posts;
// each with the privilege a real server checks.

#include "peer/NewsStore.h"
#include "peer/VantrelServer.h"
#include "peer/VantrelServerUser.h"
#include "protocol/Catalogue.h"

using PeerWire::Fields;

namespace {

constexpr int kPrivReadArticles = 20;
// Also needed for posting to the message board, not just for articles.
constexpr int kPrivPostArticles = 21;
constexpr int kPrivDeleteArticles = 33;
constexpr int kPrivCreateCategories = 34;
constexpr int kPrivDeleteCategories = 35;
constexpr int kPrivCreateBundles = 36;
constexpr int kPrivDeleteBundles = 37;

// Throws the news area's own refusal type, the one that HandleNewsTransaction catches.
void Require(const ServerAccount& account, int bit, const char* refusal) {
    if (!account.Has(bit)) throw NewsRefusal{refusal};
}

// Cuts at the first zero byte, so a text sent with its C terminator compares equal to one sent
// without: 11 bytes of text/plain and a zero become 10. Bytes without a zero come back whole.
QByteArray CText(QByteArray bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return bytes;
}

} // namespace

// Returns false for transactions that are not news. Reading cases send their reply and return at
// once; changing cases break out of the switch to the shared save and empty reply at the end. A
// new case that changes the store must break too, or its change is not saved here.
bool VantrelServer::HandleNewsTransaction(User& u, const PeerTransaction& t) {
    switch (t.type) {
    case Tran_GetNewsCatList:
    case Tran_GetNewsArtList:
    case Tran_GetNewsArticleData:
    case Tran_PostNewsTextArticle:
    case Tran_NewsDeleteArtic:
    case Tran_NewNewsFldr:
    case Tran_NewNewsCat:
    case Tran_DeleteNewsFldrItem:
    case Tran_GetOldNews:
    case Tran_OldPostNews:
        break;
    default:
        return false;
    }
    const Fields f = t.Fields();
    NewsStore& news = *mNews;
    try {
        switch (t.type) {
        case Tran_GetNewsCatList:
            // ListBundle delivers the finished reply fields, in the form the test configured,
            // whereas the article list below still has to be wrapped in a field.
            u.conn->SendReply(t, news.ListBundle(news.Resolve(f.Get(Field_NewsPath)), mConfig.newsShortForm));
            return true;
        case Tran_GetNewsArtList:
            u.conn->SendReply(t, Fields()
                                     .Add(Field_NewsArtListData,
                                          NewsStore::ArticleList(news.Resolve(f.Get(Field_NewsPath))))
                                     .Bytes());
            return true;
        case Tran_GetNewsArticleData:
            Require(u.account, kPrivReadArticles, "You are not allowed to read articles.");
            if (CText(f.Get(Field_NewsDataFlavor)) != "text/plain")
                throw NewsRefusal{"Only text articles exist here."};
            u.conn->SendReply(t, NewsStore::ArticleFields(news.Resolve(f.Get(Field_NewsPath)),
                                                          uint32_t(f.GetInt(Field_NewsArticleID))));
            return true;
        case Tran_PostNewsTextArticle:
            Require(u.account, kPrivPostArticles, "You are not allowed to post articles.");
            // The poster's name comes from the server's own record of the user, not from the
            // request.
            news.Post(news.Resolve(f.Get(Field_NewsPath)), uint32_t(f.GetInt(Field_NewsArticleID)),
                      f.Get(Field_NewsArticleTitle), u.name, f.Get(Field_NewsArticleData));
            break;
        case Tran_NewsDeleteArtic:
            Require(u.account, kPrivDeleteArticles, "You are not allowed to delete articles.");
            news.DeleteArticle(news.Resolve(f.Get(Field_NewsPath)), uint32_t(f.GetInt(Field_NewsArticleID)),
                               f.GetInt(Field_NewsDeleteRecursive) != 0);
            break;
        // Bundles and categories differ in the last argument of AddItem, false for a bundle and
        // true for a category, and also in the field that brings the name.
        case Tran_NewNewsFldr:
            Require(u.account, kPrivCreateBundles, "You are not allowed to create news bundles.");
            news.AddItem(news.Resolve(f.Get(Field_NewsPath)), f.Get(Field_FileName), false);
            break;
        case Tran_NewNewsCat:
            Require(u.account, kPrivCreateCategories, "You are not allowed to create news categories.");
            news.AddItem(news.Resolve(f.Get(Field_NewsPath)), f.Get(Field_NewsCatName), true);
            break;
        case Tran_DeleteNewsFldrItem: {
            // Looked up before deleting because the kind of item decides which privilege applies.
            // The reference must not be used after DeleteItem, which removes the node.
            const NewsNode& item = news.Resolve(f.Get(Field_NewsPath));
            if (item.category)
                Require(u.account, kPrivDeleteCategories, "You are not allowed to delete news categories.");
            else
                Require(u.account, kPrivDeleteBundles, "You are not allowed to delete news bundles.");
            news.DeleteItem(f.Get(Field_NewsPath));
            break;
        }
        case Tran_GetOldNews:
            u.conn->SendReply(t, Fields().Add(Field_Data, news.Board()).Bytes());
            return true;
        // Saves by itself instead of using the shared end, because the announcement has to follow
        // a successful save: a refusal thrown here skips both the reply and the message to the
        // others.
        case Tran_OldPostNews: {
            Require(u.account, kPrivPostArticles, "You are not allowed to post news.");
            const QByteArray text = f.Get(Field_Data);
            if (text.isEmpty()) throw NewsRefusal{"An empty message cannot be posted."};
            const QByteArray post = news.PostToBoard(u.name, text);
            if (!news.Save()) throw NewsRefusal{"The board could not be saved."};
            u.conn->SendReply(t, Fields().Bytes());
            // Sends the post as PostToBoard returned it, not the raw text of the request.
            SendToJoined(Tran_NewMsg, Fields().Add(Field_Data, post).Bytes());
            return true;
        }
        default:
            return false;
        }
    } catch (const NewsRefusal& refusal) {
        // Returns before the shared save, so a refused request writes nothing.
        Refuse(u, t, refusal.text);
        return true;
    }
    // Success is confirmed only once the change has been saved.
    if (!news.Save()) {
        Refuse(u, t, "The news could not be saved.");
        return true;
    }
    u.conn->SendReply(t, Fields().Bytes());
    return true;
}
