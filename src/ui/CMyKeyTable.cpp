/*
 * Translates a Qt key press into the table's key code and modifier bits, then looks for a record
 * equal in both. Match relies on Translate and scans kEntries from the front; a command may have
 * several records, such as F3, Ctrl+H and Ctrl+P for the chat. The result 0 means no command.
 */
#include "ui/CMyKeyTable.h"
#include "client/CommandNumbers.h"

namespace {

using namespace KeyMods;
constexpr uint16_t S = kSpecial;
// Counts from 1: F(4) is 176 + 4 - 1 = 179.
constexpr uint16_t F(int n) {
    return uint16_t(SpecialKeys::kF1 + n - 1);
}

// Special keys need S in their modifiers: Tab's code 112 is also the character 'p', so only that
// bit keeps Ctrl+Tab apart from Ctrl+P.
const std::vector<SMyKeyCmd> kEntries = {
    {kCmd_Options, F(1), S | kCtrl},
    {kCmd_PrivateChat, F(4), S | kCtrl},
    {kCmd_PrivateMessage, F(9), S | kCtrl},
    {kCmd_ShowTracker, F(1), S},
    {kCmd_ShowUsers, F(2), S},
    {kCmd_ShowChat, F(3), S},
    {kCmd_ShowNews, F(4), S},
    {kCmd_ShowMsgBoard, F(5), S},
    {kCmd_ShowFiles, F(6), S},
    {kCmd_ShowTasks, F(7), S},
    {kCmd_Broadcast, F(8), S},
    {kCmd_BringFrontPrivMsg, F(9), S},
    {kCmd_Secret, F(12), S | kCtrl},
    {kCmd_OpenParent, SpecialKeys::kUp, S | kCtrl},
    {kCmd_View, 'e', kCtrl},
    {kCmd_Quit, 'q', kCtrl},
    {kCmd_CloseAllFileWindows, 'f', kCtrl | kAlt},
    {kCmd_NextWindow, SpecialKeys::kTab, S | kCtrl},
    {kCmd_CloseWindow, F(4), S | kAlt},
    {kCmd_Connect, 'k', kCtrl},
    {kCmd_Broadcast, 'b', kCtrl},
    {kCmd_ShowNews, 'n', kCtrl},
    {kCmd_ShowMsgBoard, 's', kCtrl},
    {kCmd_ShowUsers, 'u', kCtrl},
    {kCmd_ShowFiles, 'f', kCtrl},
    {kCmd_ShowChat, 'h', kCtrl},
    {kCmd_ShowChat, 'p', kCtrl},
    {kCmd_ShowTasks, 't', kCtrl},
    {kCmd_ShowTracker, 'r', kCtrl},
    {kCmd_NewUser, 'm', kCtrl},
    {kCmd_OpenUser, 'o', kCtrl},
    {kCmd_OpenUserList, 'l', kCtrl},
    {kCmd_CloseWindow, 'w', kCtrl},
};

} // namespace

const std::vector<SMyKeyCmd>& CMyKeyTable::Entries() {
    return kEntries;
}

// Modifiers other than Ctrl, Alt and Shift are ignored. Alt+F4 gives key 179 with 0x8002, which
// closes the window, while plain F4 gives 0x8000 and shows the news. On false, key is left
// untouched.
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
        // Shift does not change the letter, only its bit, so Ctrl+Shift+F matches no record for
        // Ctrl+F.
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
