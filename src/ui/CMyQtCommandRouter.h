#pragma once
// Buttons and keys of the windowed program turned into the core's commands: a command goes first to the
// feature front end whose window it is aimed at (files, accounts, news), else to the session with what the
// window is about (SMyCommandTarget). Also the window commands the session asks for: bring a lasting window
// forward, hide or close one, and closing a window by its close box.

#include "client/CMyFrontEnd.h"

#include <Qt>

#include <cstdint>

class CMyQtFrontEnd;
class QKeyEvent;
class QObject;
class QWidget;

class CMyQtCommandRouter {
public:
    explicit CMyQtCommandRouter(CMyQtFrontEnd& ui);

    // What the session needs to know of a window a command is aimed at.
    static SMyCommandTarget TargetOf(QWidget* window);
    // A button's hit: `part` tells apart the two sends of a chat entry; `source` is the window the button
    // is in (or the front window for keys).
    void WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers, QWidget* source);
    // A key command: false when there is nothing to do (the key then goes on to the focused widget).
    bool KeyCommand(uint32_t command);
    // A key pressed in one of our windows: true when the key table made a command of it that was taken.
    bool KeyPressed(const QKeyEvent& key);
    // A user dropped onto a private chat window: the chat's invite command for that user.
    void InviteDroppedUser(QWidget* chatWindow, uint16_t userId);
    // The close box of one of our windows.
    void DoCloseWindow(QWidget* window);

    // Window commands of the session.
    void ShowWindow(EMyWindowKind kind);
    void CloseWindow(QObject* window, bool hideOnly);

private:
    CMyQtFrontEnd& fUi;
};
