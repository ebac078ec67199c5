/*
 * Holds the transaction and field constants to literal numbers and checks the lookups from number
 * to name. Each row gives the constant and its number separately, so renumbering a constant fails
 * here even if the name table changes with it. Transactions and fields have lookups of their own
 * because their numbers overlap: 101 is both Tran_GetOldNews and Field_Data. A second test tries
 * numbers that belong to neither list.
 */
#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Catalogue, NumbersAndNames) {
    struct Case {
        uint16_t constant;
        uint16_t number;
        const char* name;
    };
    const Case transactions[] = {
        {Tran_GetOldNews, 101, "Tran_GetOldNews"},
        {Tran_Login, 107, "Tran_Login"},
        {Tran_ServerBanner, 122, "Tran_ServerBanner"},
        {Tran_GetFileList, 200, "Tran_GetFileList"},
        {Tran_DownloadFile, 202, "Tran_DownloadFile"},
        {Tran_KillDownload, 214, "Tran_KillDownload"},
        {Tran_SetClientUserInfo, 304, "Tran_SetClientUserInfo"},
        {Tran_OpenUserList, 348, "Tran_OpenUserList"},
        {Tran_Broadcast, 355, "Tran_Broadcast"},
        {Tran_GetNewsCatList, 370, "Tran_GetNewsCatList"},
        {Tran_NewsDeleteArtic, 411, "Tran_NewsDeleteArtic"},
        {Tran_KeepConnectionAlive, 500, "Tran_KeepConnectionAlive"},
    };
    for (const Case& c : transactions) {
        EXPECT_EQ(c.constant, c.number) << c.name;
        // Looks up the literal number, not the constant, so a wrong constant does not also spoil
        // the name check.
        EXPECT_STREQ(TransactionName(c.number), c.name);
        EXPECT_TRUE(IsKnownTransaction(c.number)) << c.name;
    }
    // Shares 355 with Tran_Broadcast. A number has one name, and the table above expects
    // "Tran_Broadcast" for it.
    EXPECT_EQ(Tran_UserBroadcast, 355);

    const Case fields[] = {
        {Field_ErrorText, 100, "Field_ErrorText"},
        {Field_Data, 101, "Field_Data"},
        {Field_UserAccess, 110, "Field_UserAccess"},
        {Field_UserFlags, 112, "Field_UserFlags"},
        {Field_WaitingCount, 116, "Field_WaitingCount"},
        {Field_ServerName, 162, "Field_ServerName"},
        {Field_FolderItemCount, 220, "Field_FolderItemCount"},
        {Field_NewsCatListDataOld, 320, "Field_NewsCatListDataOld"},
        {Field_NewsCatListData, 323, "Field_NewsCatListData"},
        {Field_NewsPath, 325, "Field_NewsPath"},
        {Field_NewsDeleteRecursive, 337, "Field_NewsDeleteRecursive"},
        {Field_SessionKey, 3587, "Field_SessionKey"},
        {Field_MacAlgorithm, 3588, "Field_MacAlgorithm"},
        {Field_ServerCipher, 3777, "Field_ServerCipher"},
        {Field_ClientCipher, 3778, "Field_ClientCipher"},
    };
    for (const Case& c : fields) {
        EXPECT_EQ(c.constant, c.number) << c.name;
        EXPECT_STREQ(FieldName(c.number), c.name);
        EXPECT_TRUE(IsKnownField(c.number)) << c.name;
    }
}

TEST(Catalogue, GapsAreUnknown) {
    // Mostly direct neighbours of known numbers, such as 201 between 200 and 202 or 123 after 122,
    // plus both ends of the 16-bit range. An off-by-one range check would show up here.
    for (uint16_t n : {0, 100, 123, 201, 215, 347, 501, 65535}) {
        EXPECT_FALSE(IsKnownTransaction(n)) << n;
        EXPECT_STREQ(TransactionName(n), "(unknown)") << n;
    }
    // A field number in use must not appear in this list: 111 lies between 110 and 112, and 3589
    // follows 3588.
    for (uint16_t n : {0, 99, 111, 117, 161, 221, 324, 338, 3589, 3779}) {
        EXPECT_FALSE(IsKnownField(n)) << n;
        EXPECT_STREQ(FieldName(n), "(unknown)") << n;
    }
}

} // namespace
