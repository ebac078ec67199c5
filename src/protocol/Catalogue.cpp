/*
 * Maps protocol transaction and field numbers to the spelling of their constants. Two compile-time
 * tables hold the pairs; the functions at the end bisect them through one shared lookup and turn
 * its result into a name or a yes/no answer. The tables are constant, so calls share no changing
 * state and may come in any order. A new entry has to go in its numeric place, or the build stops
 * at the order checks.
 */
#include "protocol/Catalogue.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// `name` points at a string literal, so it stays valid for the whole run and nobody frees it.
struct CatalogueEntry {
    uint16_t number;
    const char* name;
};

// Number and text come from one identifier, so they cannot drift apart; renaming a constant also
// changes the text shown for it. The braces refuse a constant that does not fit in 16 bits at
// compile time instead of cutting it.
#define ENTRY(name)                                                                                          \
    CatalogueEntry {                                                                                         \
        name, #name                                                                                          \
    }

// Sorted by number; looked up by bisection.
constexpr CatalogueEntry kTransactions[] = {
    ENTRY(Tran_GetOldNews),
    ENTRY(Tran_NewMsg),
    ENTRY(Tran_OldPostNews),
    ENTRY(Tran_ServerMsg),
    ENTRY(Tran_ChatSend),
    ENTRY(Tran_ChatMsg),
    ENTRY(Tran_Login),
    ENTRY(Tran_SendPrivMsg),
    ENTRY(Tran_ShowAgreement),
    ENTRY(Tran_DisconnectUser),
    ENTRY(Tran_DisconnectMsg),
    ENTRY(Tran_InviteNewChat),
    ENTRY(Tran_InviteToChat),
    ENTRY(Tran_RejectChatInvite),
    ENTRY(Tran_JoinChat),
    ENTRY(Tran_LeaveChat),
    ENTRY(Tran_NotifyChatChangeUser),
    ENTRY(Tran_NotifyChatDeleteUser),
    ENTRY(Tran_NotifyChatSubject),
    ENTRY(Tran_SetChatSubject),
    ENTRY(Tran_Agreed),
    ENTRY(Tran_ServerBanner),
    ENTRY(Tran_GetFileList),
    ENTRY(Tran_DownloadFile),
    ENTRY(Tran_UploadFile),
    ENTRY(Tran_DeleteFile),
    ENTRY(Tran_NewFolder),
    ENTRY(Tran_GetFileInfo),
    ENTRY(Tran_SetFileInfo),
    ENTRY(Tran_MoveFile),
    ENTRY(Tran_MakeFileAlias),
    ENTRY(Tran_DownloadFldr),
    ENTRY(Tran_DownloadInfo),
    ENTRY(Tran_DownloadBanner),
    ENTRY(Tran_UploadFldr),
    ENTRY(Tran_KillDownload),
    ENTRY(Tran_GetOnlineUsers),
    ENTRY(Tran_NotifyChangeUser),
    ENTRY(Tran_NotifyDeleteUser),
    ENTRY(Tran_GetClientInfo),
    ENTRY(Tran_SetClientUserInfo),
    ENTRY(Tran_OpenUserList),
    ENTRY(Tran_SetUserList),
    ENTRY(Tran_NewUser),
    ENTRY(Tran_DeleteUser),
    ENTRY(Tran_OpenUser),
    ENTRY(Tran_SetUser),
    ENTRY(Tran_UserAccess),
    ENTRY(Tran_Broadcast),
    ENTRY(Tran_GetNewsCatList),
    ENTRY(Tran_GetNewsArtList),
    ENTRY(Tran_DeleteNewsFldrItem),
    ENTRY(Tran_NewNewsFldr),
    ENTRY(Tran_NewNewsCat),
    ENTRY(Tran_GetNewsArticleData),
    ENTRY(Tran_PostNewsTextArticle),
    ENTRY(Tran_NewsDeleteArtic),
    ENTRY(Tran_KeepConnectionAlive),
};

// Kept apart from the transactions because each table is checked and searched alone: the same
// number may stand in both with different meanings.
constexpr CatalogueEntry kFields[] = {
    ENTRY(Field_ErrorText),
    ENTRY(Field_Data),
    ENTRY(Field_UserName),
    ENTRY(Field_UserID),
    ENTRY(Field_UserIconID),
    ENTRY(Field_UserLogin),
    ENTRY(Field_UserPassword),
    ENTRY(Field_RefNum),
    ENTRY(Field_TransferSize),
    ENTRY(Field_ChatOptions),
    ENTRY(Field_UserAccess),
    ENTRY(Field_UserFlags),
    ENTRY(Field_Options),
    ENTRY(Field_ChatID),
    ENTRY(Field_ChatSubject),
    ENTRY(Field_WaitingCount),
    ENTRY(Field_ServerBanner),
    ENTRY(Field_ServerBannerType),
    ENTRY(Field_ServerBannerUrl),
    ENTRY(Field_NoServerAgreement),
    ENTRY(Field_Version),
    ENTRY(Field_ServerName),
    ENTRY(Field_FileNameWithInfo),
    ENTRY(Field_FileName),
    ENTRY(Field_FilePath),
    ENTRY(Field_FileResumeData),
    ENTRY(Field_FileTransferOptions),
    ENTRY(Field_FileTypeString),
    ENTRY(Field_FileCreatorString),
    ENTRY(Field_FileSize),
    ENTRY(Field_FileCreateDate),
    ENTRY(Field_FileModifyDate),
    ENTRY(Field_FileComment),
    ENTRY(Field_FileNewName),
    ENTRY(Field_FileNewPath),
    ENTRY(Field_FileType),
    ENTRY(Field_QuotingMsg),
    ENTRY(Field_AutomaticResponse),
    ENTRY(Field_FolderItemCount),
    ENTRY(Field_UserNameWithInfo),
    ENTRY(Field_NewsCatListDataOld),
    ENTRY(Field_NewsArtListData),
    ENTRY(Field_NewsCatName),
    ENTRY(Field_NewsCatListData),
    ENTRY(Field_NewsPath),
    ENTRY(Field_NewsArticleID),
    ENTRY(Field_NewsDataFlavor),
    ENTRY(Field_NewsArticleTitle),
    ENTRY(Field_NewsArticlePoster),
    ENTRY(Field_NewsArticleDate),
    ENTRY(Field_NewsPrevArticleID),
    ENTRY(Field_NewsNextArticleID),
    ENTRY(Field_NewsArticleData),
    ENTRY(Field_NewsArticleFlags),
    ENTRY(Field_NewsParentArticleID),
    ENTRY(Field_NewsFirstChildArticleID),
    ENTRY(Field_NewsDeleteRecursive),
    ENTRY(Field_SessionKey),
    ENTRY(Field_MacAlgorithm),
    ENTRY(Field_ServerCipher),
    ENTRY(Field_ClientCipher),
};

#undef ENTRY

// Compares each entry with the one before it, hence the start at 1. Using >= rejects equal
// neighbours as well as falling ones: 5, 7, 7 fails at i = 2.
template <size_t N> constexpr bool isSortedUnique(const CatalogueEntry (&table)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].number >= table[i].number) return false;
    return true;
}
// The bisection relies on this order. With an entry out of place it could miss numbers that are in
// the table and report them as unknown.
static_assert(isSortedUnique(kTransactions), "transaction table sorted by number, each once");
static_assert(isSortedUnique(kFields), "field table sorted by number, each once");

// Taking the array by reference keeps its length, so both tables can use this without passing a
// size.
template <size_t N> const CatalogueEntry* find(const CatalogueEntry (&table)[N], uint16_t number) {
    auto it = std::lower_bound(std::begin(table), std::end(table), number,
                               [](const CatalogueEntry& e, uint16_t n) { return e.number < n; });
    // The bisection gives the first entry not below `number`, which need not be a match: with
    // entries 5 and 9, looking up 7 lands on 9 and is refused by the comparison. Looking up 12
    // lands on the end, which must be tested first because it cannot be read.
    return it != std::end(table) && it->number == number ? it : nullptr;
}

constexpr const char* kUnknown = "(unknown)";

} // namespace

// Never returns null, so the result can go straight into a message. The text is static and not the
// caller's to free.
const char* TransactionName(uint16_t type) {
    const CatalogueEntry* e = find(kTransactions, type);
    return e ? e->name : kUnknown;
}

const char* FieldName(uint16_t id) {
    const CatalogueEntry* e = find(kFields, id);
    return e ? e->name : kUnknown;
}

// Asks the table itself, so callers need not compare a name with the placeholder text.
bool IsKnownTransaction(uint16_t type) {
    return find(kTransactions, type) != nullptr;
}

bool IsKnownField(uint16_t id) {
    return find(kFields, id) != nullptr;
}
