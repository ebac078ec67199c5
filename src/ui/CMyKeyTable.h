#pragma once
// The application's key commands: {command, key, modifiers} records, the first match wins. In the
// modifiers, bit 15 marks a special-key code (F1-F12 are 176-187, Up arrow 132, Tab 112); otherwise the key
// is a lower-case character. Bits 1 (Ctrl), 2 (Alt) and 8 (Shift) name the modifier keys held: a record
// matches only when exactly those are held, so F4 and Alt+F4 are different commands.

#include <QKeyEvent>

#include <cstdint>
#include <vector>

struct SMyKeyCmd {
    uint32_t command;
    uint16_t key;
    uint16_t modifiers;
};

namespace KeyMods {
constexpr uint16_t kCtrl = 1;
constexpr uint16_t kAlt = 2;
constexpr uint16_t kShift = 8;
constexpr uint16_t kSpecial = 0x8000;
} // namespace KeyMods

namespace SpecialKeys {
constexpr uint16_t kF1 = 176; // F1..F12 are 176..187
constexpr uint16_t kUp = 132;
constexpr uint16_t kTab = 112;
} // namespace SpecialKeys

class CMyKeyTable {
public:
    // The 33 entries, in table order.
    static const std::vector<SMyKeyCmd>& Entries();
    // The command of a pressed key, 0 when no entry matches. `qtKey` and `mods` as in QKeyEvent.
    static uint32_t Match(int qtKey, Qt::KeyboardModifiers mods);
    static uint32_t Match(const QKeyEvent& event) { return Match(event.key(), event.modifiers()); }

    // The key code and modifier bits of a Qt key press in the table's terms; false for keys it cannot name.
    static bool Translate(int qtKey, Qt::KeyboardModifiers mods, uint16_t& key, uint16_t& modifiers);
};
