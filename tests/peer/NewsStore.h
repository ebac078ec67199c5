#pragma once
// The test server's news: a tree of bundles and categories with threaded articles, and the flat message
// board of old servers. Kept in memory and, when given a folder, in two files there ("News.json" for the
// tree, "Board.txt" for the board), each replaced whole (written beside it, then renamed) on every change.
// Names never become file names, so no name can lead outside the folder.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct NewsRefusal {
    QByteArray text;
};

struct NewsArticle {
    uint32_t id = 0;
    uint32_t parent = 0;
    QByteArray title;
    QByteArray poster;
    int64_t posted = 0; // seconds since the epoch
    QByteArray text;    // Mac Roman, carriage returns as line breaks
};

struct NewsNode {
    QByteArray name;
    bool category = false;
    std::vector<std::unique_ptr<NewsNode>> children; // bundles only, in creation order
    // categories only
    QByteArray guid;
    uint32_t addSerial = 0;
    uint32_t deleteSerial = 0;
    uint32_t nextId = 1;
    std::vector<NewsArticle> articles; // ascending ids

    NewsNode* Child(const QByteArray& name) const; // without regard to case
};

class NewsStore {
public:
    // `folder` empty: nothing is written. The folder is created when missing.
    explicit NewsStore(QString folder);
    // Why the folder cannot be used; empty when all is well.
    const QString& Problem() const { return mProblem; }

    // The node a wire path names (the root for an empty one); throws NewsRefusal when there is none.
    NewsNode& Resolve(const QByteArray& pathData);
    static std::vector<QByteArray> ParsePath(const QByteArray& pathData);
    static QByteArray MakePath(const std::vector<QByteArray>& levels);

    // The bundle-listing reply fields (full or short form).
    QByteArray ListBundle(const NewsNode& bundle, bool shortForm) const;
    // The article-list blob of a category: threads with each parent before its replies.
    static QByteArray ArticleList(const NewsNode& category);
    // The fields of one article's reply.
    static QByteArray ArticleFields(const NewsNode& category, uint32_t id);

    NewsNode& AddItem(NewsNode& bundle, const QByteArray& name, bool category);
    void DeleteItem(const QByteArray& pathData);
    uint32_t Post(NewsNode& category, uint32_t parent, const QByteArray& title, const QByteArray& poster,
                  const QByteArray& text);
    void DeleteArticle(NewsNode& category, uint32_t id, bool recursive);

    const QByteArray& Board() const { return mBoard; }
    // Adds a post at the top; returns it as announced to the users.
    QByteArray PostToBoard(const QByteArray& poster, const QByteArray& text);

    // A few bundles, categories, threads and board posts, when there is nothing yet.
    void SeedDemo();
    bool IsEmpty() const { return mRoot.children.empty() && mBoard.isEmpty(); }

    bool Save();

private:
    void Load();

    QString mFolder;
    QString mProblem;
    NewsNode mRoot;
    QByteArray mBoard;
};
