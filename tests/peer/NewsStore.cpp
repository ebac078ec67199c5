/*
 * Keeps a tree of news nodes and a flat text board, edits them and encodes them as reply bytes. A
 * path from the wire goes through ParsePath and Resolve to a node, which the listing, article and
 * editing methods then take. Bad requests throw NewsRefusal through Refuse before the tree is
 * changed. Articles stay sorted by id, which lookups and the neighbour search rely on. AddItem,
 * DeleteItem, Post, DeleteArticle and PostToBoard change memory alone, so Save must follow for a
 * change to last.
 */
#include "peer/NewsStore.h"

#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <functional>

using PeerWire::Fields;
using PeerWire::U16;
using PeerWire::U32;

namespace {

constexpr int kMaxName = 255;
constexpr int kMaxTitle = 255;
constexpr qsizetype kMaxBoard = 4 * 1024 * 1024;

// Marked noreturn because callers go on to use a pointer they have just tested, as ArticleFields
// does after FindArticle.
[[noreturn]] void Refuse(const QByteArray& text) {
    throw NewsRefusal{text};
}

// The length has one byte, so longer text is cut to 255 bytes; "abc" becomes the byte 3 and the
// three letters.
QByteArray PString(const QByteArray& text) {
    return char(uint8_t(std::min<qsizetype>(text.size(), 255))) + text.left(255);
}

// Encodes the year, a zero and the seconds since local midnight of 1 January, so 2 January
// 00:00:10 gives 86410. max() keeps a negative difference from becoming a huge unsigned number.
QByteArray DateStamp(int64_t secondsSinceEpoch) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    const int year = when.date().year();
    const QDateTime start(QDate(year, 1, 1), QTime(0, 0));
    return U16(uint16_t(year)) + U16(0) + U32(uint32_t(std::max<qint64>(0, start.secsTo(when))));
}

// JSON strings hold Unicode text, while names and articles are raw bytes; Base64 brings them back
// unchanged.
QString B64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray UnB64(const QJsonValue& v) {
    return QByteArray::fromBase64(v.toString().toLatin1());
}

// Writes a node with its whole subtree. A category gets the "articles" key even when it has none,
// because FromJson tells the two kinds apart by that key. Ids and serials fit a double exactly,
// being 32-bit values.
QJsonObject ToJson(const NewsNode& node) {
    QJsonObject o;
    o[QStringLiteral("name")] = B64(node.name);
    if (!node.category) {
        QJsonArray children;
        for (const auto& child : node.children)
            children.append(ToJson(*child));
        o[QStringLiteral("children")] = children;
        return o;
    }
    o[QStringLiteral("guid")] = B64(node.guid);
    o[QStringLiteral("add")] = double(node.addSerial);
    o[QStringLiteral("delete")] = double(node.deleteSerial);
    o[QStringLiteral("next")] = double(node.nextId);
    QJsonArray articles;
    for (const NewsArticle& a : node.articles) {
        QJsonObject j;
        j[QStringLiteral("id")] = double(a.id);
        j[QStringLiteral("parent")] = double(a.parent);
        j[QStringLiteral("title")] = B64(a.title);
        j[QStringLiteral("poster")] = B64(a.poster);
        j[QStringLiteral("posted")] = double(a.posted);
        j[QStringLiteral("text")] = B64(a.text);
        articles.append(j);
    }
    o[QStringLiteral("articles")] = articles;
    return o;
}

std::unique_ptr<NewsNode> FromJson(const QJsonObject& o) {
    auto node = std::make_unique<NewsNode>();
    node->name = UnB64(o.value(QStringLiteral("name"))).left(kMaxName);
    node->category = o.contains(QStringLiteral("articles"));
    if (!node->category) {
        for (const QJsonValue& v : o.value(QStringLiteral("children")).toArray())
            if (v.isObject()) node->children.push_back(FromJson(v.toObject()));
        return node;
    }
    // Padded or cut to exactly 16 bytes, since ListBundle puts the guid into its record without a
    // length.
    node->guid = UnB64(o.value(QStringLiteral("guid"))).leftJustified(16, '\0', true);
    node->addSerial = uint32_t(o.value(QStringLiteral("add")).toDouble());
    node->deleteSerial = uint32_t(o.value(QStringLiteral("delete")).toDouble());
    node->nextId = std::max<uint32_t>(1, uint32_t(o.value(QStringLiteral("next")).toDouble()));
    for (const QJsonValue& v : o.value(QStringLiteral("articles")).toArray()) {
        const QJsonObject j = v.toObject();
        NewsArticle a;
        a.id = uint32_t(j.value(QStringLiteral("id")).toDouble());
        a.parent = uint32_t(j.value(QStringLiteral("parent")).toDouble());
        a.title = UnB64(j.value(QStringLiteral("title")));
        a.poster = UnB64(j.value(QStringLiteral("poster")));
        a.posted = int64_t(j.value(QStringLiteral("posted")).toDouble());
        a.text = UnB64(j.value(QStringLiteral("text")));
        // 0 means "no parent" in the parent field, so it cannot serve as an article's id.
        if (a.id == 0) continue;
        // Keeps new ids above the loaded ones: a stored next of 3 beside an article 7 gives 8.
        node->nextId = std::max(node->nextId, a.id + 1);
        node->articles.push_back(std::move(a));
    }
    // FindArticle does a binary search, so the order in the file cannot be relied on.
    std::sort(node->articles.begin(), node->articles.end(),
              [](const NewsArticle& x, const NewsArticle& y) { return x.id < y.id; });
    return node;
}

void CheckName(const QByteArray& name) {
    if (name.isEmpty()) Refuse("A name cannot be empty.");
    if (name.size() > kMaxName) Refuse("The name is too long.");
    // Compared as unsigned, so bytes from 0x80 up, which are negative in a signed char, are
    // accepted.
    for (const char c : name)
        if (uint8_t(c) < 0x20) Refuse("The name holds characters that are not allowed.");
}

// The pointer leads into category.articles and must not be used after articles are added or
// removed.
const NewsArticle* FindArticle(const NewsNode& category, uint32_t id) {
    const auto it = std::lower_bound(category.articles.begin(), category.articles.end(), id,
                                     [](const NewsArticle& a, uint32_t v) { return a.id < v; });
    return it != category.articles.end() && it->id == id ? &*it : nullptr;
}

} // namespace

// The inverse of ParsePath: the single level "News" takes 2 + 2 + 1 + 4 = 9 bytes. No levels give
// an empty path, which Resolve takes as the root; DeleteItem depends on this for items at the top.
QByteArray NewsStore::MakePath(const std::vector<QByteArray>& levels) {
    if (levels.empty()) return {};
    QByteArray path = U16(uint16_t(levels.size()));
    for (const QByteArray& level : levels)
        path += U16(0) + PString(level);
    return path;
}

NewsNode* NewsNode::Child(const QByteArray& name) const {
    for (const auto& child : children)
        if (child->name.compare(name, Qt::CaseInsensitive) == 0) return child.get();
    return nullptr;
}

NewsStore::NewsStore(QString folder) : mFolder(std::move(folder)) {
    if (mFolder.isEmpty()) return;
    if (!QDir().mkpath(mFolder)) {
        mProblem = QStringLiteral("cannot create the news folder %1").arg(mFolder);
        return;
    }
    Load();
}

void NewsStore::Load() {
    QFile tree(QDir(mFolder).filePath(QStringLiteral("News.json")));
    // A tree file that cannot be opened is not reported as a problem: the tree just starts empty,
    // as on a first run.
    if (tree.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(tree.readAll());
        if (!doc.isObject()) {
            mProblem = QStringLiteral("%1 is not a news tree").arg(tree.fileName());
            return;
        }
        std::unique_ptr<NewsNode> root = FromJson(doc.object());
        // Just the children are taken over, so mRoot stays a bundle whatever the file's top object
        // says of itself.
        mRoot.children = std::move(root->children);
    }
    QFile board(QDir(mFolder).filePath(QStringLiteral("Board.txt")));
    if (board.open(QIODevice::ReadOnly)) mBoard = board.read(kMaxBoard);
}

// The two files are committed one after the other, so false can also mean that the new tree is in
// place and the board is not. The write() results need no check because QSaveFile remembers a
// failed write and commit() then returns false. Without a folder there is nothing to do and the
// result is true.
bool NewsStore::Save() {
    if (mFolder.isEmpty()) return true;
    QSaveFile tree(QDir(mFolder).filePath(QStringLiteral("News.json")));
    if (!tree.open(QIODevice::WriteOnly)) return false;
    tree.write(QJsonDocument(ToJson(mRoot)).toJson(QJsonDocument::Compact));
    if (!tree.commit()) return false;
    QSaveFile board(QDir(mFolder).filePath(QStringLiteral("Board.txt")));
    if (!board.open(QIODevice::WriteOnly)) return false;
    board.write(mBoard);
    return board.commit();
}

// Reads a level count, then for each level two skipped bytes, a length byte and the name. The 3
// fixed bytes and then the name are checked against the end before they are read, so neither the
// count nor a length can lead past the data. Bytes after the last level are ignored.
std::vector<QByteArray> NewsStore::ParsePath(const QByteArray& path) {
    std::vector<QByteArray> levels;
    if (path.isEmpty()) return levels;
    if (path.size() < 2) Refuse("The news path is malformed.");
    const uint16_t count = PeerWire::ReadU16(path.constData());
    qsizetype at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 3 > path.size()) Refuse("The news path is malformed.");
        // Without the unsigned cast, a length above 127 would be negative where char is signed.
        const int length = uint8_t(path[at + 2]);
        if (at + 3 + length > path.size()) Refuse("The news path is malformed.");
        levels.push_back(path.mid(at + 3, length));
        at += 3 + length;
    }
    return levels;
}

NewsNode& NewsStore::Resolve(const QByteArray& pathData) {
    NewsNode* node = &mRoot;
    for (const QByteArray& level : ParsePath(pathData)) {
        // A category ends a path, since it holds articles and not children; a further level is
        // refused.
        NewsNode* child = node->category ? nullptr : node->Child(level);
        if (!child) Refuse("That news bundle or category does not exist.");
        node = child;
    }
    return *node;
}

QByteArray NewsStore::ListBundle(const NewsNode& bundle, bool shortForm) const {
    if (bundle.category) Refuse("That is a category, not a bundle.");
    Fields f;
    for (const auto& child : bundle.children) {
        const NewsNode& c = *child;
        if (shortForm) {
            f.Add(Field_NewsCatListDataOld, char(c.category ? 10 : 1) + c.name);
            continue;
        }
        // The count has 16 bits on the wire, so it is capped; 65536 would otherwise wrap to 0.
        const uint16_t count =
            uint16_t(std::min<size_t>(c.category ? c.articles.size() : c.children.size(), 65535));
        // The part before the name takes 2 + 2 + 16 + 4 + 4 = 28 bytes, and the name is cut to the
        // remaining 227 of 255.
        if (c.category)
            f.Add(Field_NewsCatListData, U16(3) + U16(count) + c.guid + U32(c.addSerial) +
                                             U32(c.deleteSerial) + PString(c.name.left(255 - 28)));
        else
            f.Add(Field_NewsCatListData, U16(2) + U16(count) + PString(c.name));
    }
    return f.Bytes();
}

QByteArray NewsStore::ArticleList(const NewsNode& category) {
    if (!category.category) Refuse("That is a bundle, not a category.");
    QByteArray records;
    uint32_t count = 0;
    // Each thread in order, every parent before its replies.
    std::function<void(uint32_t)> emitReplies = [&](uint32_t parent) {
        // Goes through the whole category for each parent and descends into an article's replies
        // before its next sibling. With 1 and 3 at the top, 2 answering 1 and 4 answering 2, the
        // order is 1, 2, 4, 3.
        for (const NewsArticle& a : category.articles) {
            if (a.parent != parent) continue;
            // An article whose parent is gone counts as a thread of its own (handled at the top).
            const QByteArray size = U16(uint16_t(std::min<qsizetype>(a.text.size(), 65535)));
            const QByteArray record = U32(a.id) + DateStamp(a.posted) + U32(a.parent) + U32(0) + U16(1) +
                                      PString(a.title) + PString(a.poster) + PString("text/plain") + size;
            // A field holds at most 65535 bytes: a longer list ends early.
            if (records.size() + record.size() > 65000) return;
            records += record;
            ++count;
            emitReplies(a.id);
        }
    };
    emitReplies(0);
    // The part in front of the records takes at most 4 + 4 + 256 + 1 = 265 bytes, so with 65000
    // bytes of records the blob still fits a field.
    return U32(0) + U32(count) + PString(category.name) + PString(QByteArray()) + records;
}

QByteArray NewsStore::ArticleFields(const NewsNode& category, uint32_t id) {
    if (!category.category) Refuse("That is a bundle, not a category.");
    const NewsArticle* a = FindArticle(category, id);
    if (!a) Refuse("That article does not exist.");
    uint32_t prev = 0, next = 0, firstChild = 0;
    bool passed = false;
    // One pass in id order finds all three links. Among siblings 1, 4 and 6, asking for 4 leaves
    // prev at 1, the last one before it, and next at 6, the first one after it.
    for (const NewsArticle& other : category.articles) {
        if (other.parent == a->id && !firstChild) firstChild = other.id;
        if (other.parent != a->parent) continue;
        if (other.id == a->id) {
            passed = true;
        } else if (!passed) {
            prev = other.id;
        } else if (!next) {
            next = other.id;
        }
    }
    // An id of 0 says that there is no such neighbour, parent or reply. The length 11 of the
    // flavour takes in the literal's terminating zero byte.
    return Fields()
        .Add(Field_NewsArticleTitle, a->title)
        .Add(Field_NewsArticlePoster, a->poster)
        .Add(Field_NewsArticleDate, DateStamp(a->posted))
        .AddInt(Field_NewsPrevArticleID, prev)
        .AddInt(Field_NewsNextArticleID, next)
        .AddInt(Field_NewsParentArticleID, a->parent)
        .AddInt(Field_NewsFirstChildArticleID, firstChild)
        .Add(Field_NewsDataFlavor, QByteArray("text/plain", 11))
        .Add(Field_NewsArticleData, a->text)
        .Bytes();
}

// The check through Child ignores case, so "News" and "news" cannot stand side by side, and
// Resolve finds one match. The returned reference survives later additions because the bundle
// holds pointers to its nodes.
NewsNode& NewsStore::AddItem(NewsNode& bundle, const QByteArray& name, bool category) {
    if (bundle.category) Refuse("Bundles and categories can only be made inside a bundle.");
    CheckName(name);
    if (bundle.Child(name)) Refuse("An item of that name already exists.");
    auto node = std::make_unique<NewsNode>();
    node->name = name;
    node->category = category;
    if (category) {
        // fillRange writes four 32-bit words straight into the buffer, so its 16 bytes must exist
        // first.
        node->guid.resize(16);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(node->guid.data()), 4);
    }
    bundle.children.push_back(std::move(node));
    return *bundle.children.back();
}

// Splits off the last name and resolves the rest of the path to the parent, since a node does not
// know its own. The item goes with everything below it.
void NewsStore::DeleteItem(const QByteArray& pathData) {
    std::vector<QByteArray> levels = ParsePath(pathData);
    if (levels.empty()) Refuse("The root bundle cannot be deleted.");
    const QByteArray name = levels.back();
    levels.pop_back();
    NewsNode& parent = Resolve(MakePath(levels));
    const NewsNode* item = parent.category ? nullptr : parent.Child(name);
    if (!item) Refuse("That news bundle or category does not exist.");
    std::erase_if(parent.children, [item](const std::unique_ptr<NewsNode>& c) { return c.get() == item; });
}

uint32_t NewsStore::Post(NewsNode& category, uint32_t parent, const QByteArray& title,
                         const QByteArray& poster, const QByteArray& text) {
    if (!category.category) Refuse("Articles can only be posted in a category.");
    if (title.isEmpty()) Refuse("An article needs a title.");
    if (parent && !FindArticle(category, parent)) Refuse("The article being answered does not exist.");
    NewsArticle a;
    // The id is drawn after all checks, so a refused post uses none up. Ids grow and are not
    // handed out again after a deletion, which lets push_back keep the articles sorted.
    a.id = category.nextId++;
    a.parent = parent;
    a.title = title.left(kMaxTitle);
    a.poster = poster;
    a.posted = QDateTime::currentSecsSinceEpoch();
    a.text = text;
    category.articles.push_back(std::move(a));
    ++category.addSerial;
    return category.articles.back().id;
}

void NewsStore::DeleteArticle(NewsNode& category, uint32_t id, bool recursive) {
    if (!category.category) Refuse("That is a bundle, not a category.");
    const NewsArticle* a = FindArticle(category, id);
    if (!a) Refuse("That article does not exist.");
    const uint32_t parent = a->parent;
    std::vector<uint32_t> gone{id};
    if (recursive) {
        // gone serves as both result and work list: each id in it adds its direct replies, which
        // are visited in turn. The index is needed because push_back can move the elements. If 2
        // answers 1 and 3 answers 2, deleting 2 removes 2 and 3; without recursive, 3 becomes a
        // reply to 1.
        for (size_t i = 0; i < gone.size(); ++i)
            for (const NewsArticle& other : category.articles)
                if (other.parent == gone[i]) gone.push_back(other.id);
    } else {
        // The replies move up to the deleted article's parent.
        for (NewsArticle& other : category.articles)
            if (other.parent == id) other.parent = parent;
    }
    std::erase_if(category.articles, [&](const NewsArticle& x) {
        return std::find(gone.begin(), gone.end(), x.id) != gone.end();
    });
    // Rises by one for each call, however many articles went with it.
    ++category.deleteSerial;
}

QByteArray NewsStore::PostToBoard(const QByteArray& poster, const QByteArray& text) {
    const QByteArray when =
        QDateTime::currentDateTime().toString(QStringLiteral("MMM d, yyyy h:mm")).toLatin1();
    const QByteArray post = "From " + poster + " (" + when + "):\r\r" + text +
                            "\r__________________________________________________________\r";
    mBoard.prepend(post);
    // New posts stand in front, so cutting the end drops the oldest text. The returned post is not
    // shortened.
    if (mBoard.size() > kMaxBoard) mBoard.truncate(kMaxBoard);
    return post;
}

void NewsStore::SeedDemo() {
    // Takes an empty tree and an empty board together, so saved demo content that has been loaded
    // again is not added twice.
    if (!IsEmpty()) return;
    NewsNode& announcements = AddItem(mRoot, "Announcements", false);
    NewsNode& welcome = AddItem(announcements, "Welcome", true);
    const uint32_t hello = Post(welcome, 0, "Hello and welcome", "Admin",
                                "This is the demo server's news.\rRead, reply and post as you like.");
    Post(welcome, hello, "Re: Hello and welcome", "Ada",
         "Thank you! Threads show replies under their parent.");
    Post(welcome, 0, "Rules", "Admin", "Be kind.\rNo spam.");
    NewsNode& general = AddItem(mRoot, "General", true);
    Post(general, 0, "First post", "Grace", "Anyone here?");
    PostToBoard("Admin", "Welcome to the message board of the demo server.");
    Save();
}
