#include "support/FilesTestSupport.h"

#include "files/Transfers.h"

#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

FilesSession::FilesSession(uint16_t version) {
    f = std::make_unique<SessionFixture>();
    // The transfer port is the server's port + 1: take a server whose next port is free.
    for (int attempt = 0; attempt < 50; ++attempt) {
        server = std::make_unique<ScriptedServer>();
        if (transfer.Listen(quint16(server->Port() + 1))) break;
    }
    f->app->Files().SetFrontEnd(&fe);
    f->app->Files().SetDownloadFolderOverride(downloads.path());
    // One attempt: these tests look at how a single failure ends a transfer (retries are tested end to end).
    SMyTransferSettings single = f->app->Files().Transfers().Settings();
    single.maxAttempts = 1;
    f->app->Files().Transfers().SetSettings(single);
    EXPECT_TRUE(f->ConnectAndLogin(*server, version));
    server->onTransaction = [this](const STestTransaction& t) {
        if (onFileTransaction) onFileTransaction(t);
    };
}

FilesSession::~FilesSession() {
    f->app->Files().SetFrontEnd(nullptr);
    f.reset();
}

void FilesSession::SetAccess(std::initializer_list<unsigned> bits) {
    QByteArray access(8, '\0');
    for (unsigned n : bits)
        access[n / 8] = char(uint8_t(access[n / 8]) | (0x80 >> (n % 8)));
    server->Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, access).Bytes());
    WaitFor([&] {
        return f->app->GetUserAccess() ==
               *reinterpret_cast<const std::array<uint8_t, 8>*>(access.constData());
    });
}

bool FilesSession::WaitEnded(size_t count, int ms) {
    return WaitFor([&] { return fe.ended.size() >= count; }, ms);
}
