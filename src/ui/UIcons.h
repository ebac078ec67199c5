#pragma once
// The client's icons, drawn by the program itself and kept by number as the resource numbers the session
// uses: user icons (414 is the icon of a user who chose none), the status icons of the user lists, the
// message icons and the icons of the windows and toolbar buttons.

#include <QIcon>
#include <QPixmap>

#include <cstdint>
#include <vector>

namespace IconIDs {
constexpr int kDefaultUser = 414;
constexpr int kFirstUser = 128; // user icons 128..175, then 414
constexpr int kLastUser = 175;

// Status icons of the user lists, in flag order (bits 1, 2, 3, 5, 4) plus one spare.
constexpr int kStatusAdmin = 226;      // flag bit 1
constexpr int kStatusRefuseMsg = 227;  // flag bit 2
constexpr int kStatusRefuseChat = 190; // flag bit 3
constexpr int kStatusBit5 = 191;       // flag bit 5
constexpr int kStatusBit4 = 192;       // flag bit 4 (servers of version 184 and later)
constexpr int kStatusSpare = 193;

constexpr int kMessageNote = 1001;  // administrator messages, broadcasts
constexpr int kMessageAlert = 1002; // server messages, errors
constexpr int kPrivateChat = 415;

// Toolbar buttons and windows.
constexpr int kQuit = 2001;
constexpr int kAbout = 2002;
constexpr int kConnect = 2003;
constexpr int kDisconnect = 2004;
constexpr int kOptions = 2005;
constexpr int kTasks = 2006;
constexpr int kChat = 2007;
constexpr int kUsers = 2008;
constexpr int kApplication = 2009;
constexpr int kPrivateMessage = 2010;
constexpr int kUserInfo = 2011;
constexpr int kBroadcast = 2012;
} // namespace IconIDs

class UIcons {
public:
    // The icon `id` drawn at `size` pixels (cached); an unknown id gives the default user icon.
    static QPixmap Pixmap(int id, int size = 16);
    static QIcon Icon(int id);
    // The user icons the icon chooser offers, 414 first.
    static const std::vector<int>& UserIconIDs();
    static bool IsKnown(int id);
    // The status icons a user's flags call for, in drawing order.
    static std::vector<int> StatusIconsFor(uint16_t flags, uint16_t serverVersion);
};
