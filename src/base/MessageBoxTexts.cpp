/*
 * Keeps the numbered boxes in one constant table and finds them by bisection on their number. Get
 * and Has both go through Find and differ only in how they treat a missing number. What Get and
 * All hand out points into the table, which lasts until the program exits, so callers need not
 * copy it. Format then works on a box obtained this way.
 */
#include "base/MessageBoxTexts.h"

#include "base/SError.h"

#include <algorithm>

namespace MessageBoxTexts {
namespace {

// Sorted by number; looked up by binary search. Sound 1 is the system beep.
const std::vector<SMessageBoxText>& Table() {
    // Built on the first call, so the order in which other static objects are initialized does not
    // matter. A new row must go in at its number's place, or the bisection can miss it and others.
    static const std::vector<SMessageBoxText> table = {
        {128,
         "Transfer",
         "The transfer connection to the server was lost.  Download the file again to resume it.",
         {"OK"},
         1},
        {129,
         "Name Required",
         "Please enter a name. Other users see it in the Users window and beside what you say in chat.",
         {"OK"},
         1},
        {131, "Connection Lost", "The connection to the server was lost.", {"OK"}, 1},
        {132, "Chat", "Your chat line is longer than 2048 characters and was not sent.", {"OK"}, 1},
        {133,
         "Download",
         "A partial download of \"^0\" exists.  Resume it, or replace it with a new download?",
         {"Resume", "Replace", "Cancel"},
         0},
        {134, "Upload", "The server holds a partial upload of \"^0\".  Resume it?", {"Resume", "Cancel"}, 0},
        {137, "Open", "Vantrel cannot open \"^0\": it is not a Vantrel bookmark.", {"OK"}, 1},
        {138, "Sound", "Sound could not be started; Vantrel will play no sounds.", {"OK"}, 0},
        {139, "Open", "\"^0\" is a Vantrel file Vantrel cannot open.", {"OK"}, 1},
        {140,
         "Delete File",
         "Delete the file \"^0\" from the server?  This cannot be undone.",
         {"Delete", "Cancel"},
         0},
        {142, "Network Error", "^0", {"OK"}, 1},
        {143, "Disconnected", "You have been disconnected by the server:\r^0", {"OK"}, 1},
        {146, "Connection Refused", "The server refused the connection.", {"OK"}, 1},
        {147,
         "Delete Folder",
         "Delete the folder \"^0\" and everything in it from the server?  This cannot be undone.",
         {"Delete", "Cancel"},
         0},
        {148, "Download", "\"^0\" is an alias and cannot be downloaded.", {"OK"}, 1},
        {149,
         "Disconnect User",
         "Disconnect \"^0\" and keep the user away for a while?",
         {"Disconnect", "Cancel"},
         0},
        {151,
         "Disconnect User",
         "Disconnect \"^0\" and keep the user away for good?",
         {"Disconnect", "Cancel"},
         0},
    };
    return table;
}

const SMessageBoxText* Find(int16_t id) {
    const auto& table = Table();
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const SMessageBoxText& box, int16_t key) { return box.id < key; });
    // The numbers have gaps, so the entry found may be the next one: 130 lands on 131 and gives
    // null.
    return it != table.end() && it->id == id ? &*it : nullptr;
}

} // namespace

const SMessageBoxText& Get(int16_t id) {
    const SMessageBoxText* box = Find(id);
    // Has to come before the dereference, as Find gives null for an unknown number.
    if (!box) __Fail(6, 101);
    return *box;
}

bool Has(int16_t id) {
    return Find(id) != nullptr;
}

std::span<const SMessageBoxText> All() {
    return Table();
}

// Fills in the text only; the title and buttons are not looked at. Arguments are copied without
// being scanned again, so a file named "a^1" stays as it is when inserted for "^0".
std::string Format(const SMessageBoxText& box, const std::vector<std::string>& args) {
    std::string out;
    const std::string& text = box.text;
    for (size_t i = 0; i < text.size(); ++i) {
        // A caret at the end of the text, or before anything but 0 to 3, is an ordinary character
        // and is copied.
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            size_t n = size_t(text[i + 1] - '0');
            // A marker without a matching argument vanishes from the text: with no arguments, box
            // 142 gives an empty string.
            if (n < args.size()) out += args[n];
            // Steps onto the digit; the loop's own increment then passes it.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
} // namespace MessageBoxTexts
