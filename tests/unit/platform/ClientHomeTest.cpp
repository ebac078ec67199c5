/*
 * Checks how the client home folder is chosen and what gets created under it. The first test
 * passes hand-made sources to ClientHome::Resolve, so the order of precedence is tried without
 * touching the process environment. The second goes through Path and the folder getters, which
 * follow the real VANTREL_HOME and the override from SetOverride. Both outlive a test, so it puts
 * them back before it ends.
 */
#include "platform/ClientHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ClientHome, ResolvesInOrderOfPrecedence) {
    QTemporaryDir portable, plain;
    // The two folders differ only in this "Data" subfolder, which is why the row with p resolves
    // to p while the same row with q falls through to /x/vantrel.
    ASSERT_TRUE(QDir(portable.path()).mkdir(QStringLiteral("Data")));
    const QString p = portable.path(), q = plain.path();
    struct Case {
        ClientHome::Sources sources;
        QString expected;
    };
    // Going down the rows, the winning source is taken away and the next one must win. The second
    // row also shows that a trailing slash is dropped: "/e/" gives "/e".
    const Case cases[] = {
        {{QStringLiteral("/o"), QStringLiteral("/e"), p, QStringLiteral("/x"), QStringLiteral("/h")},
         QStringLiteral("/o")},
        {{QString(), QStringLiteral("/e/"), p, QStringLiteral("/x"), QStringLiteral("/h")},
         QStringLiteral("/e")},
        // A "Data" folder beside the executable makes the executable's folder the home.
        {{QString(), QString(), p, QStringLiteral("/x"), QStringLiteral("/h")}, p},
        {{QString(), QString(), q, QStringLiteral("/x"), QStringLiteral("/h")}, QStringLiteral("/x/vantrel")},
        {{QString(), QString(), q, QString(), QStringLiteral("/h")},
         QStringLiteral("/h/.local/share/vantrel")},
        // A relative XDG_DATA_HOME is invalid and ignored.
        {{QString(), QString(), QString(), QStringLiteral("rel"), QStringLiteral("/h")},
         QStringLiteral("/h/.local/share/vantrel")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientHome::Resolve(c.sources), c.expected) << c.expected.toStdString();

    // A relative override is taken from the current folder.
    ClientHome::Sources relative;
    relative.override = QStringLiteral("somewhere");
    EXPECT_EQ(ClientHome::Resolve(relative), QDir::current().absoluteFilePath(QStringLiteral("somewhere")));
}

TEST(ClientHome, OverrideAndEnvironmentChooseTheFoldersAndCreateThem) {
    QTemporaryDir overrideHome, envHome;
    // An unset variable comes back as a null array and one set to nothing as an empty, non-null
    // one, so isNull below can tell which state to restore.
    const QByteArray savedEnv = qgetenv("VANTREL_HOME");
    qputenv("VANTREL_HOME", QFile::encodeName(envHome.path()));

    EXPECT_EQ(ClientHome::Path(), envHome.path());
    ClientHome::SetOverride(overrideHome.path());
    EXPECT_EQ(ClientHome::Path(), overrideHome.path());
    for (const auto& [folder, name] : {std::pair{ClientHome::DataFolder(), "Data"},
                                       {ClientHome::BookmarksFolder(), "Bookmarks"},
                                       {ClientHome::DownloadsFolder(), "Downloads"}}) {
        EXPECT_EQ(folder, QDir(overrideHome.path()).filePath(QLatin1String(name)));
        EXPECT_TRUE(QFileInfo(folder).isDir()) << name;
    }
    // An empty override counts as none, so the environment's folder applies again.
    ClientHome::SetOverride(QString());
    EXPECT_EQ(ClientHome::Path(), envHome.path());

    if (savedEnv.isNull())
        qunsetenv("VANTREL_HOME");
    else
        qputenv("VANTREL_HOME", savedEnv);
}

} // namespace
