// Listings, the cache and the file operations against a scripted server.
#include "support/FilesTestSupport.h"

#include "files/FileTasks.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Builds a listing entry with a zero creator. Just the low byte of the name length is filled in,
// so names must stay under 256 bytes.
QByteArray EntryBytes(const char* type, uint32_t size, const QByteArray& name) {
    QByteArray e = QByteArray(type, 4) + QByteArray(4, '\0') + BE32(size) + QByteArray(6, '\0');
    e += char(0);
    e += char(name.size());
    return e + name;
}

const QByteArray kDocs = UFileSys::MakePathData({}, "Docs");

// Lists the root with two entries and "Docs" with one; anything else is "not found".
void ServeListings(FilesSession& s) {
    // The handler refers to the session that holds it, so it must not be copied to anything that
    // outlives the session.
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type == Tran_GetFileList) {
            const QByteArray path = FieldOf(t.data, Field_FilePath);
            // A null path means that the request had no path field, which is how the root is asked
            // for.
            if (path.isNull())
                s.server->Reply(t, FieldBytes()
                                       .Add(Field_FileNameWithInfo, EntryBytes("fldr", 1, "Docs"))
                                       .Add(Field_FileNameWithInfo, EntryBytes("TEXT", 10, "readme.txt"))
                                       .Bytes());
            else if (path == kDocs)
                s.server->Reply(
                    t, FieldBytes().Add(Field_FileNameWithInfo, EntryBytes("TEXT", 5, "a.txt")).Bytes());
            else
                s.server->Reply(t, FieldBytes().Add(Field_ErrorText, "Not found.").Bytes(), 1);
        } else if (t.type >= Tran_DeleteFile && t.type <= Tran_MakeFileAlias) {
            // This goes by the numeric order of the transaction constants: types from
            // Tran_DeleteFile to Tran_MakeFileAlias get an empty reply without an error, which is
            // enough for the operations tested here.
            s.server->Reply(t, {});
        }
    };
}

TEST(Listing, RootListsWithoutFieldsAndTheCacheServesUntilAChange) {
    FilesSession s;
    ServeListings(s);
    s.App().DoShowPublicFiles();
    ASSERT_TRUE(WaitFor([&] { return s.fe.listings == 1; }));
    const STestTransaction* request = s.server->Last(Tran_GetFileList);
    ASSERT_NE(request, nullptr);
    // The two bytes are the field count, 0.
    EXPECT_EQ(request->data, QByteArray::fromHex("0000")); // no fields at all
    // The empty path finds the root's model. The pointer is kept for the rest of the test, since
    // later listings refill the same model.
    CMyFileListModel* root = s.Files().FindFolder({});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->rowCount(), 2);
    EXPECT_EQ(root->Items()[0].name, "Docs");

    // Opened again: served from the cache.
    s.Files().DoOpenFolder({});
    // No wait is needed: the cached listing reaches the front end within the call, and the
    // server's count stays at 1.
    EXPECT_EQ(s.fe.listings, 2);
    EXPECT_EQ(s.server->Count(Tran_GetFileList), 1);

    // A new folder marks the root changed: the next open asks the server.
    s.fe.texts = {QStringLiteral("New")};
    // The folder's name comes from the text queued for the front end, which stands in for the user
    // typing it.
    s.App().Files().DoFileNewFolder({});
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_NewFolder) == 1; }));
    EXPECT_EQ(FieldOf(s.server->Last(Tran_NewFolder)->data, Field_FileName), "New");
    // The mark is already there once the server has the request. The old rows are still in the
    // model and become stale, not removed.
    EXPECT_TRUE(root->IsChanged());
    s.Files().DoOpenFolder({});
    // Both conditions are needed: the server counts the request before the client has handled the
    // reply, and the changed mark goes when the new listing arrives.
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_GetFileList) == 2 && s.fe.listings == 3; }));
    EXPECT_FALSE(root->IsChanged());

    // A refresh always asks; a disconnect empties the cache.
    s.App().Files().DoFileRefresh({});
    // The root was listed afresh just before and carries no changed mark, so this third request
    // comes from the refresh alone.
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_GetFileList) == 3; }));
    s.App().KillTasksAndDisconnect();
    EXPECT_EQ(s.Files().Cache().Count(), 0u);
}

TEST(Listing, AMissingFolderListsItsParentWithoutAnError) {
    FilesSession s;
    ServeListings(s);
    const QByteArray gone = UFileSys::MakePathData(kDocs, "Gone");
    s.Files().DoOpenFolder(kDocs);
    s.Files().DoOpenFolder(gone);
    // The three requests are "Docs", then "Docs/Gone", which fails, and then "Docs" once more as
    // the parent of the missing folder.
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_GetFileList) == 3; }));
    EXPECT_EQ(FieldOf(s.server->received.back().data, Field_FilePath), kDocs);
    // "Docs" is shown twice, once for each open. The failure in between must leave no trace in the
    // front end, neither an error nor the server's text.
    ASSERT_TRUE(WaitFor([&] { return s.fe.listings == 2; }));
    EXPECT_TRUE(s.f->frontEnd.calls.filter(QStringLiteral("Error")).isEmpty());
    EXPECT_TRUE(s.f->frontEnd.calls.filter(QStringLiteral("Not found.")).isEmpty());

    // Without the retry the server's text is shown and nothing else is listed.
    s.Files().DoOpenFolder(gone, false);
    ASSERT_TRUE(WaitFor([&] { return !s.f->frontEnd.calls.filter(QStringLiteral("Not found.")).isEmpty(); }));
    EXPECT_EQ(s.server->Count(Tran_GetFileList), 4);
}

TEST(Listing, StartupLocationNamingAFileSelectsItInItsFolder) {
    FilesSession s;
    ServeListings(s);
    // The location does not say whether it names a file or a folder. It is tried as a folder
    // first; when that fails "Docs" is listed and "a.txt" is found at row 0, which makes two
    // requests.
    s.Files().OpenStartupLocation("/Docs/a.txt");
    ASSERT_TRUE(WaitFor([&] { return !s.fe.calls.filter(QStringLiteral("Select")).isEmpty(); }));
    EXPECT_EQ(s.fe.calls.filter(QStringLiteral("Select")), QStringList{QStringLiteral("Select|0")});
    EXPECT_EQ(s.server->Count(Tran_GetFileList), 2);

    // The full path and its parent "/Nowhere/x" both fail, two requests more. The search stops
    // there with a message and does not climb to "/Nowhere".
    s.Files().OpenStartupLocation("/Nowhere/x/y");
    ASSERT_TRUE(WaitFor([&] {
        return !s.f->frontEnd.calls.filter(QStringLiteral("The specified folder could not be found."))
                    .isEmpty();
    }));
    EXPECT_EQ(s.server->Count(Tran_GetFileList), 4);
}

TEST(Operations, RefusedWithoutTheirPrivilegeAndNothingIsSent) {
    FilesSession s;
    ServeListings(s);
    // No bits are set at all, so each command below has to stop at its own check.
    s.SetAccess({});
    // Counted after the access change, so the comparison at the end covers the commands alone.
    const size_t before = s.server->received.size();
    struct Case {
        std::function<void()> command;
        const char* text;
    } cases[] = {
        {[&] { s.App().Files().DoFileDelete("f", {}, false); }, "You are not allowed to delete files."},
        {[&] { s.App().Files().DoFileDelete("d", {}, true); }, "You are not allowed to delete folders."},
        {[&] { s.App().Files().DoFileNewFolder({}); }, "You are not allowed to create folders."},
        {[&] { s.App().DoFileSaveInfo({}, "f", false, true, "g", false, {}); },
         "You are not allowed set comments for files."},
        {[&] { s.App().DoFileSaveInfo({}, "d", true, true, "e", false, {}); },
         "You are not allowed set comments for folders."},
        {[&] { s.App().Files().DoFileMove(FileMod::kSaveAs | FileMod::kAliasA, "f", {}, kDocs); },
         "You are not allowed to make aliases."},
        {[&] { s.App().Files().DoFileDownload("f", {}, 0, false, 0); }, "You are not allowed to download."},
        {[&] { s.App().Files().DoFileUpload({}, 0); }, "You are not allowed to upload files."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a message left by an earlier command cannot satisfy this
        // one.
        s.f->frontEnd.calls.clear();
        c.command();
        EXPECT_EQ(s.f->frontEnd.calls.filter(QString::fromUtf8(c.text)).size(), 1) << c.text;
    }
    // Download files without the file privilege but with the folder one (server 190).
    s.SetAccess({FilePriv::kDownloadFolders});
    s.f->frontEnd.calls.clear();
    // With the folder privilege present the refusal names files, while without either privilege it
    // is the general "You are not allowed to download."
    s.App().Files().DoFileDownload("f", {}, 0, false, 0);
    EXPECT_EQ(s.f->frontEnd.calls.filter(QStringLiteral("You are not allowed to download files.")).size(), 1);
    // Gives anything that was sent by mistake a chance to go out before the server's count is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.server->received.size(), before);
    // Refused commands must leave no unfinished task: clearing the finished ones has to empty the
    // list.
    s.App().KillFinishedTasks();
    EXPECT_TRUE(s.App().GetTasks().empty());
}

TEST(Operations, FieldsAndConfirmations) {
    FilesSession s;
    ServeListings(s);
    // Delete asks first; only button 1 deletes.
    s.App().KillFinishedTasks();
    // The answers are used in order: the first question gets 2, which cancels, and the second gets
    // 1.
    s.fe.answers = {2, 1};
    s.App().Files().DoFileDelete("old.txt", kDocs, false);
    EXPECT_EQ(s.App().GetTasks().size(), 0u);
    s.App().Files().DoFileDelete("old", kDocs, true);
    // The two questions have different numbers, 140 for a file and 147 for a folder, and both show
    // the name.
    EXPECT_EQ(s.fe.calls.filter(QStringLiteral("Box|")),
              (QStringList{QStringLiteral("Box|140|old.txt"), QStringLiteral("Box|147|old")}));
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_DeleteFile) == 1; }));
    // The one request that arrived carries "old", the confirmed name, and not "old.txt".
    EXPECT_EQ(s.server->Last(Tran_DeleteFile)->data,
              FieldBytes().Add(Field_FileName, "old").Add(Field_FilePath, kDocs).Bytes());

    // Save info: an edited empty comment is one zero byte; unedited fields are left out.
    s.App().DoFileSaveInfo(kDocs, "a.txt", false, false, {}, true, {});
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_SetFileInfo) == 1; }));
    EXPECT_EQ(s.server->Last(Tran_SetFileInfo)->data, FieldBytes()
                                                          .Add(Field_FileName, "a.txt")
                                                          .Add(Field_FilePath, kDocs)
                                                          .Add(Field_FileComment, QByteArray(1, '\0'))
                                                          .Bytes());
    // The comment is empty here too, but not flagged as edited, so its field is missing. The zero
    // byte above is what lets an emptied comment be told from an untouched one.
    s.App().DoFileSaveInfo(kDocs, "a.txt", false, false, {}, false, {});
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_SetFileInfo) == 2; }));
    EXPECT_EQ(s.server->Last(Tran_SetFileInfo)->data,
              FieldBytes().Add(Field_FileName, "a.txt").Add(Field_FilePath, kDocs).Bytes());

    // Moving a folder into itself or below it sends nothing; elsewhere it moves, or makes an alias.
    const QByteArray inside = UFileSys::MakePathData(kDocs, "Sub");
    s.App().Files().DoFileMove(0, "Docs", {}, kDocs);
    s.App().Files().DoFileMove(0, "Docs", {}, inside);
    // The third refused move has the same folder as source and target, which would change nothing.
    s.App().Files().DoFileMove(0, "x", kDocs, kDocs);
    s.App().KillFinishedTasks();
    EXPECT_TRUE(s.App().GetTasks().empty());
    s.App().Files().DoFileMove(0, "readme.txt", {}, kDocs);
    // The two modifiers together turn the same call into a request for an alias.
    s.App().Files().DoFileMove(FileMod::kSaveAs | FileMod::kAliasB, "readme.txt", {}, kDocs);
    // The alias was asked for after the move, so waiting for it also covers the move. The count of
    // 1 below then shows that the three calls above sent nothing.
    ASSERT_TRUE(WaitFor([&] { return s.server->Count(Tran_MakeFileAlias) == 1; }));
    // The source is the root, so Field_FilePath is left out and the request holds just the name
    // and the new path.
    EXPECT_EQ(s.server->Last(Tran_MoveFile)->data,
              FieldBytes().Add(Field_FileName, "readme.txt").Add(Field_FileNewPath, kDocs).Bytes());
    EXPECT_EQ(s.server->Count(Tran_MoveFile), 1);
}

TEST(Operations, GetInfoShowsTheReply) {
    FilesSession s;
    s.onFileTransaction = [&s](const STestTransaction& t) {
        if (t.type != Tran_GetFileInfo) return;
        // The date is a base year, two zero bytes and a count of seconds into that year. 07D0 is
        // 2000, and 86400 + 3600 seconds is one day and one hour, so 2 January at 01:00 UTC.
        QByteArray date = QByteArray::fromHex("07D0") + QByteArray(2, '\0') + BE32(86400 + 3600);
        s.server->Reply(t, FieldBytes()
                               .Add(Field_FileName, "song.mp3")
                               .Add(Field_FileTypeString, "MP3 file")
                               .Add(Field_FileCreatorString, "MAmp")
                               .Add(Field_FileType, "MP3 ")
                               .AddInt(Field_FileSize, 3000000000u)
                               .Add(Field_FileComment, "Great")
                               .Add(Field_FileCreateDate, date)
                               .Bytes());
    };
    s.App().Files().DoFileGetInfo(kDocs, "song.mp3");
    ASSERT_TRUE(WaitFor([&] { return !s.fe.infos.empty(); }));
    const SMyFileInfo& info = s.fe.infos[0];
    EXPECT_EQ(info.name, "song.mp3");
    // The reply has no path field; the path comes from the request.
    EXPECT_EQ(info.path, kDocs);
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.size, 3000000000u);
    // The reply carries no icon either. 424 follows from the type "MP3 ", as it does in a listing.
    EXPECT_EQ(info.icon, 424);
    EXPECT_EQ(info.comment, QStringLiteral("Great"));
    EXPECT_EQ(info.created, QDateTime(QDate(2000, 1, 2), QTime(1, 0), QTimeZone::utc()));
    // A date missing from the reply stays invalid instead of becoming some default day.
    EXPECT_FALSE(info.modified.isValid());
    // The lines are separated by carriage returns. The size is given both in whole megabytes,
    // 3000000000 / 1048576 = 2861, and in exact bytes.
    EXPECT_TRUE(info.valueText.startsWith(QStringLiteral("MP3 file\rMAmp\r2861M (3000000000 bytes)\r")));
}

} // namespace
