#pragma once
// How viewing a server file reaches the user. The core keeps each view window's content (CMyViewedFile:
// the text preview, the picture's bytes, the temporary file, the media reader); a front end shows it in a
// window of its own (CMyViewPane) made on request. Texts handed over are Mac Roman bytes with carriage
// returns as line ends, as they travel.

#include <QByteArray>
#include <QString>

#include <cstdint>

class CMyViewedFile;

// One view window as the core drives it.
class CMyViewPane {
public:
    virtual ~CMyViewPane() = default;
    // The window was prepared for a (new) file: clear it, title it, get ready for the file's kind.
    virtual void Prepared() = 0;
    // The text preview grew or was cut with its note: show this text in full (Mac Roman, CR line ends).
    virtual void ShowText(const QByteArray& text) = 0;
    // More of a picture arrived: `data` is everything so far (decode what can be decoded).
    virtual void ShowImageData(const QByteArray& data, bool complete) = 0;
    // A media file: start playing from the viewed file's growing temporary file. False when the player
    // cannot open it.
    virtual bool StartMedia() = 0;
    virtual void StopMedia() = 0;
    // Transfer progress of the file (bytes of the data so far, of `total`; 0 when unknown).
    virtual void ShowProgress(uint64_t done, uint64_t total) = 0;
    virtual void BringToFront() = 0;
    // The core lets the window go: the front end deletes it later (never inside this call's caller).
    virtual void Close() = 0;
};

class CMyViewFrontEnd {
public:
    virtual ~CMyViewFrontEnd() = default;
    // A new view window for `file`; null when none can be made.
    virtual CMyViewPane* NewViewPane(CMyViewedFile& file) = 0;
    // A message box titled "View".
    virtual void ShowViewMessage(const QString& text) = 0;
    // Whether the media player can play files of this MIME type (false when there is no player).
    virtual bool CanPlayMedia(const QByteArray& mime) = 0;
};
