#pragma once
// The windowed program as the tests drive it: the session core with the Qt front end in a temporary client
// home, a chat server to talk to, and helpers that wait for conditions and answer modal windows the way a
// user would, by pressing their buttons.

#include "client/CMyApplication.h"
#include "peer/GuiServer.h"
#include "ui/CMyQtFrontEnd.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QAbstractButton;

// Pumps the event loop until `condition` holds or `ms` pass; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000);
// Pumps the event loop for `ms`.
void Pump(int ms);
// The visible button labelled `text` (mnemonics ignored) inside `window`.
QAbstractButton* FindButton(QWidget* window, const QString& text);
// Once `condition` holds (checked every 20 ms from the event loop, nested loops included), runs `act`;
// gives up silently after `timeoutMs`.
void WhenTrue(std::function<bool()> condition, std::function<void()> act, int timeoutMs = 10000);
// Once a modal window of ours comes up (the splash aside), hands it to `act`.
void WhenModal(std::function<void(QWidget* modal)> act, int timeoutMs = 10000);
// Presses the button `text` of the next modal window; `seen` (when given) gets its title.
void AnswerModal(const QString& text, QString* seen = nullptr);
// A WAV file of a 440 Hz tone lasting `seconds`: 8000 samples a second, 16-bit mono.
QByteArray ToneWav(int seconds);
// Whether the media player's backend is there and plays WAV files (the media tests need it).
bool PlayerPlaysWav();

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The front end and the session before start-up: with `withPrefs` a preferences file is written first,
    // so no wizard appears.
    void CreateProgram(bool withPrefs = true);
    // Creates and starts the program, closing the splash at once.
    void StartProgram(bool withPrefs = true);
    // Connects to the server and agrees to its agreement.
    void ConnectAndAgree();

    QTemporaryDir home;
    GuiServer server;
    std::unique_ptr<CMyQtFrontEnd> frontEnd;
    std::unique_ptr<CMyApplication> app;
};
