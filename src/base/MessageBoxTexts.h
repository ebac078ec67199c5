#pragma once
// Numbered message boxes: their texts, buttons and sound, keyed by number, in one table that the session,
// the features and both front ends read. "^0".."^3" in a text are replaced by the box's arguments.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SMessageBoxText {
    int16_t id = 0;
    std::string title;
    std::string text;
    std::vector<std::string> buttons; // first is the default
    int16_t sound = 0;                // 0 none, 1 system beep, else a sound number
};

namespace MessageBoxTexts {
// The box with that number; raises class 6, code 101 when there is none.
const SMessageBoxText& Get(int16_t id);
bool Has(int16_t id);
// Every box, in the order of their numbers.
std::span<const SMessageBoxText> All();
// The text with its arguments inserted.
std::string Format(const SMessageBoxText& box, const std::vector<std::string>& args);
} // namespace MessageBoxTexts
