#include "ui/CMyKeyTable.h"

namespace {

using namespace KeyMods;
constexpr uint16_t S = kSpecial;
constexpr uint16_t F(int n) {
    return uint16_t(SpecialKeys::kF1 + n - 1);
}

const std::vector<SMyKeyCmd> kEntries = {
    {1003, F(1), S | kCtrl},   {1011, F(4), S | kCtrl},
    {1014, F(9), S | kCtrl},   {1029, F(1), S},
    {1010, F(2), S},           {1005, F(3), S},
    {1008, F(4), S},           {1061, F(5), S},
    {1006, F(6), S},           {1009, F(7), S},
    {1041, F(8), S},           {1032, F(9), S},
    {1033, F(12), S | kCtrl},  {1109, SpecialKeys::kUp, S | kCtrl},
    {1099, 'e', kCtrl},        {1007, 'q', kCtrl},
    {1040, 'f', kCtrl | kAlt}, {1044, SpecialKeys::kTab, S | kCtrl},
    {1034, F(4), S | kAlt},    {1001, 'k', kCtrl},
    {1041, 'b', kCtrl},        {1008, 'n', kCtrl},
    {1061, 's', kCtrl},        {1010, 'u', kCtrl},
    {1006, 'f', kCtrl},        {1005, 'h', kCtrl},
    {1005, 'p', kCtrl},        {1009, 't', kCtrl},
    {1029, 'r', kCtrl},        {1020, 'm', kCtrl},
    {1021, 'o', kCtrl},        {1070, 'l', kCtrl},
    {1034, 'w', kCtrl},
};

} // namespace

const std::vector<SMyKeyCmd>& CMyKeyTable::Entries() {
    return kEntries;
}

bool CMyKeyTable::Translate(int qtKey, Qt::KeyboardModifiers mods, uint16_t& key, uint16_t& modifiers) {
    modifiers = 0;
    if (mods & Qt::ControlModifier) modifiers |= kCtrl;
    if (mods & Qt::AltModifier) modifiers |= kAlt;
    if (mods & Qt::ShiftModifier) modifiers |= kShift;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) {
        key = uint16_t(SpecialKeys::kF1 + (qtKey - Qt::Key_F1));
        modifiers |= kSpecial;
        return true;
    }
    if (qtKey == Qt::Key_Up) {
        key = SpecialKeys::kUp;
        modifiers |= kSpecial;
        return true;
    }
    // Shift+Tab arrives as Backtab.
    if (qtKey == Qt::Key_Tab || qtKey == Qt::Key_Backtab) {
        key = SpecialKeys::kTab;
        modifiers |= kSpecial;
        return true;
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        key = uint16_t('a' + (qtKey - Qt::Key_A));
        return true;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        key = uint16_t('0' + (qtKey - Qt::Key_0));
        return true;
    }
    return false;
}

uint32_t CMyKeyTable::Match(int qtKey, Qt::KeyboardModifiers mods) {
    uint16_t key = 0, modifiers = 0;
    if (!Translate(qtKey, mods, key, modifiers)) return 0;
    for (const SMyKeyCmd& e : kEntries)
        if (e.key == key && e.modifiers == modifiers) return e.command;
    return 0;
}
