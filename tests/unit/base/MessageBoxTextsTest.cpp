#include "base/MessageBoxTexts.h"
#include "base/SError.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(MessageBoxTexts, EachNumberHasExactlyOneBoxWithTextAndButtons) {
    std::set<int16_t> seen;
    int16_t previous = 0;
    for (const SMessageBoxText& box : MessageBoxTexts::All()) {
        EXPECT_TRUE(seen.insert(box.id).second) << "box " << box.id << " is in the table twice";
        EXPECT_GT(box.id, previous) << "the table is looked up in number order";
        previous = box.id;
        EXPECT_FALSE(box.title.empty()) << box.id;
        EXPECT_FALSE(box.text.empty()) << box.id;
        EXPECT_FALSE(box.buttons.empty()) << box.id;
        // A look-up by number finds this very entry, not another text for the same number.
        EXPECT_EQ(&MessageBoxTexts::Get(box.id), &box) << box.id;
    }
}

// The boxes the session and the features show: the argument they insert, and the buttons whose order the
// callers read (1 goes on; for 133 2 replaces; for 134 2 cancels).
TEST(MessageBoxTexts, BoxesShowTheirArgumentAndKeepTheirButtonMeanings) {
    const struct {
        int16_t id;
        bool insertsArgument;
        std::vector<std::string> buttons;
    } cases[] = {
        {128, false, {"OK"}},
        {129, false, {"OK"}},
        {131, false, {"OK"}},
        {132, false, {"OK"}},
        {133, true, {"Resume", "Replace", "Cancel"}},
        {134, true, {"Resume", "Cancel"}},
        {137, true, {"OK"}},
        {138, false, {"OK"}},
        {139, true, {"OK"}},
        {140, true, {"Delete", "Cancel"}},
        {142, true, {"OK"}},
        {143, true, {"OK"}},
        {146, false, {"OK"}},
        {147, true, {"Delete", "Cancel"}},
        {148, true, {"OK"}},
        {149, true, {"Disconnect", "Cancel"}},
        {151, true, {"Disconnect", "Cancel"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(MessageBoxTexts::Has(c.id)) << c.id;
        const SMessageBoxText& box = MessageBoxTexts::Get(c.id);
        EXPECT_EQ(box.buttons, c.buttons) << c.id;
        const std::string shown = MessageBoxTexts::Format(box, {"Marker-Name"});
        EXPECT_EQ(shown.find("Marker-Name") != std::string::npos, c.insertsArgument) << c.id << ": " << shown;
        EXPECT_EQ(shown.find('^'), std::string::npos) << c.id << ": " << shown;
    }
    EXPECT_EQ(MessageBoxTexts::All().size(), std::size(cases)) << "a box without a case here";
}

// The texts each box shows, one per number: the name box of the options window and the chat line too
// long to send had two different texts before, depending on which part registered first.
TEST(MessageBoxTexts, TheOneTextOfEachBox) {
    const struct {
        int16_t id;
        const char* title;
        const char* shown; // with the argument "x"
    } cases[] = {
        {129, "Name Required",
         "Please enter a name. Other users see it in the Users window and beside what you say in chat."},
        {132, "Chat", "Your chat line is longer than 2048 characters and was not sent."},
        {142, "Network Error", "x"},
        {143, "Disconnected", "You have been disconnected by the server:\rx"},
        {137, "Open", "Vantrel cannot open \"x\": it is not a Vantrel bookmark."},
    };
    for (const auto& c : cases) {
        const SMessageBoxText& box = MessageBoxTexts::Get(c.id);
        EXPECT_EQ(box.title, c.title) << c.id;
        EXPECT_EQ(MessageBoxTexts::Format(box, {"x"}), c.shown) << c.id;
    }
}

TEST(MessageBoxTexts, AnUnknownNumberRaisesClass6Code101) {
    for (int16_t id : {int16_t(0), int16_t(130), int16_t(150), int16_t(-1), int16_t(32767)}) {
        EXPECT_FALSE(MessageBoxTexts::Has(id)) << id;
        try {
            MessageBoxTexts::Get(id);
            ADD_FAILURE() << "box " << id << " was found";
        } catch (const SError& err) {
            EXPECT_EQ(err.errClass, 6) << id;
            EXPECT_EQ(err.code, 101) << id;
        }
    }
}

} // namespace
