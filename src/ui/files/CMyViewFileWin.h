#pragma once
// A viewed file's window ("View: NAME"): the text preview, the picture as it arrives (decoded through
// Qt's image readers under an allocation limit, animated GIFs playing once complete), or a sound or film
// playing while it downloads, with "Save As..." (asking before replacing a file). The core (CMyViewedFile)
// holds the content; the window shows it and tells the core when the user closes it.

#include "files/ViewFrontEnd.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CMyGrowingFileDevice;
struct SMyColorInfo;
class CMyMediaView;
class QBuffer;
class QLabel;
class QMovie;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

class CMyViewFileWin : public QWidget, public CMyViewPane {
    Q_OBJECT
public:
    explicit CMyViewFileWin(CMyViewedFile& file);
    ~CMyViewFileWin() override;

    // Dialog hooks (tests answer them): the file to save to (empty cancels), and whether to replace an
    // existing one.
    static std::function<QString(QWidget* over, const QString& suggested)> chooseSaveFile;
    static std::function<bool(QWidget* over, const QString& path)> confirmReplace;
    // Largest picture decoded, in megabytes of pixels (QImageReader::setAllocationLimit).
    static constexpr int kImageAllocationLimitMB = 64;

    void SaveAs();
    CMyViewedFile* File() const { return fFile; }
    QString Text() const;
    bool HasPicture() const;
    QSize PictureSize() const { return fPictureSize; }
    // The picture's size was known before all of it had arrived.
    bool SizeKnownBeforeComplete() const { return fSizeEarly; }
    // The media view (shown for sounds and films; null until the window first plays one).
    CMyMediaView* Media() const { return fMedia; }
    // The text preview's view.
    QPlainTextEdit* TextView() const { return fText; }

    // CMyViewPane
    void Prepared() override;
    void ShowText(const QByteArray& text) override;
    void ShowImageData(const QByteArray& data, bool complete) override;
    bool StartMedia() override;
    void StopMedia() override;
    void ShowProgress(uint64_t done, uint64_t total) override;
    void BringToFront() override;
    void Close() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Reveal();
    void DecodePicture(const QByteArray& data, bool complete);

    CMyViewedFile* fFile;
    QPlainTextEdit* fText;
    QScrollArea* fScroll;
    QLabel* fPicture;
    CMyMediaView* fMedia = nullptr;
    std::unique_ptr<CMyGrowingFileDevice> fMediaData;
    QLabel* fStatus;
    QPushButton* fSave;
    std::unique_ptr<QBuffer> fMovieData;
    std::unique_ptr<QMovie> fMovie;
    QElapsedTimer fLastDecode;
    QSize fPictureSize;
    bool fRevealed = false;
    bool fSizeEarly = false;
    bool fClosingFromCore = false;
};

// The windowed program's side of viewing: view windows, the "View" message box, the media player's
// answer.
class CMyQtViewFrontEnd : public CMyViewFrontEnd {
public:
    CMyQtViewFrontEnd();
    ~CMyQtViewFrontEnd() override;
    CMyViewPane* NewViewPane(CMyViewedFile& file) override;
    void ShowViewMessage(const QString& text) override;
    bool CanPlayMedia(const QByteArray& mime) override;
    QList<CMyViewFileWin*> Windows() const;
    // The "View Text" colours: every view window's text takes them (new ones take the options' when they
    // open).
    void SetViewTextColor(const SMyColorInfo& colors);

private:
    QList<QPointer<CMyViewFileWin>> fWindows;
};
