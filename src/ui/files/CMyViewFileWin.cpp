/*
 * Shows one viewed file in a window as text, a picture or playing media, and keeps the list of
 * these windows for the core. Prepared clears the old content and picks the visible widget by the
 * file's kind; ShowText, ShowImageData and StartMedia fill it and reveal the window, while
 * ShowProgress writes the status line. Closing starts either in the core (Close) or with the user
 * (closeEvent). Both paths stop the player, set fFile to null and delete the window later, so code
 * that needs the file checks fFile first.
 */
#include "ui/files/CMyViewFileWin.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "files/GrowingFileDevice.h"
#include "files/StreamReader.h"
#include "files/ViewTask.h"
#include "ui/CMyChatView.h"
#include "ui/CMyMediaView.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Pictures are decoded again as data arrives, at most this often (and once more when complete).
constexpr qint64 kDecodeIntervalMs = 150;

QString DefaultChooseSaveFile(QWidget* over, const QString& suggested) {
    // The question whether to replace is ours (confirmReplace), so the dialog does not ask.
    return QFileDialog::getSaveFileName(over, QStringLiteral("Save As..."), suggested, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool DefaultConfirmReplace(QWidget* over, const QString& path) {
    return QMessageBox::question(over, QStringLiteral("Save As..."),
                                 QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?")
                                     .arg(QFileInfo(path).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

std::function<QString(QWidget*, const QString&)> CMyViewFileWin::chooseSaveFile = DefaultChooseSaveFile;
std::function<bool(QWidget*, const QString&)> CMyViewFileWin::confirmReplace = DefaultConfirmReplace;

CMyViewFileWin::CMyViewFileWin(CMyViewedFile& file) : fFile(&file) {
    // Both closing paths call deleteLater themselves, so Qt is not to delete the window on close
    // as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    fText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    fScroll = new QScrollArea(this);
    fPicture = new QLabel(fScroll);
    fPicture->setAlignment(Qt::AlignCenter);
    fScroll->setWidget(fPicture);
    // The label grows to fill the scroll area, so its own alignment keeps a small picture centred.
    fScroll->setWidgetResizable(true);
    fScroll->setAlignment(Qt::AlignCenter);
    layout->addWidget(fText, 1);
    layout->addWidget(fScroll, 1);
    auto* bar = new QHBoxLayout;
    fStatus = new QLabel(this);
    fSave = new QPushButton(QStringLiteral("Save As..."), this);
    fSave->setAutoDefault(false);
    connect(fSave, &QPushButton::clicked, this, [this] { SaveAs(); });
    bar->addWidget(fStatus, 1);
    bar->addWidget(fSave);
    layout->addLayout(bar);
    fText->hide();
    fScroll->hide();
}

CMyViewFileWin::~CMyViewFileWin() {
    // The members go before the child widgets do, so without this the player would outlive the
    // device it reads from.
    StopMedia();
}

QString CMyViewFileWin::Text() const {
    return fText->toPlainText();
}

bool CMyViewFileWin::HasPicture() const {
    // A label that shows a movie has no pixmap, so a movie counts as a picture by itself.
    return fMovie ? true : !fPicture->pixmap().isNull();
}

void CMyViewFileWin::Prepared() {
    fText->clear();
    fPicture->clear();
    // The movie reads from fMovieData, so it has to go before the buffer.
    fMovie.reset();
    fMovieData.reset();
    fPictureSize = {};
    fSizeEarly = false;
    fStatus->clear();
    // With the timer invalid, the next picture data is decoded at once, however recent the last
    // decode was.
    fLastDecode.invalidate();
    if (!fFile) return;
    setWindowTitle(QStringLiteral("View: ") + fFile->LocalName());
    const bool text = fFile->Kind() == EMyViewKind::Text;
    const bool media = fFile->Kind() == EMyViewKind::Media;
    fText->setVisible(text);
    fScroll->setVisible(!text && !media);
    if (fMedia) fMedia->setVisible(media);
    if (text) {
        setMinimumSize(300, 100);
        // The default size applies only before the window has first been shown; later content
        // keeps the size the user left.
        if (!fRevealed) resize(370, 300);
    }
}

// Does nothing while the revealed window is still visible, so arriving data does not call show
// again; one that was hidden since is shown again.
void CMyViewFileWin::Reveal() {
    // Shown (or brought forward) when the first data arrives.
    if (!fRevealed || !isVisible()) {
        fRevealed = true;
        show();
    }
}

void CMyViewFileWin::ShowText(const QByteArray& text) {
    QString shown = MacToQString(text);
    // The pair has to be replaced first: "a\r\nb" becomes "a\nb", while the other order would
    // leave an empty line between a and b.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    fText->setPlainText(shown);
    Reveal();
}

void CMyViewFileWin::ShowImageData(const QByteArray& data, bool complete) {
    // Data that comes too early is skipped, not queued: with partial calls at 0, 100 and 160 ms,
    // the first and third are decoded. The complete data passes whatever the timer says.
    if (!complete && fLastDecode.isValid() && fLastDecode.elapsed() < kDecodeIntervalMs) return;
    fLastDecode.start();
    DecodePicture(data, complete);
    Reveal();
}

// Each call decodes from the start, so data has to hold the file from its first byte and not just
// the newest piece.
void CMyViewFileWin::DecodePicture(const QByteArray& data, bool complete) {
    // This limit is static in Qt and so holds for every image reader in the program. A picture
    // above it reads as a null image.
    QImageReader::setAllocationLimit(kImageAllocationLimitMB);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Usually comes from the header without decoding the pixels; it stays invalid while too little
    // has arrived.
    const QSize size = reader.size();
    if (size.isValid() && fPictureSize != size) {
        // The window takes the picture's size as soon as it is known.
        fPictureSize = size;
        fSizeEarly = fSizeEarly || !complete;
        // A 300 x 200 picture gives a 324 x 260 window; a 2000 x 1500 one stops at 1000 x 800 and
        // scrolls.
        resize(std::min(size.width() + 24, 1000), std::min(size.height() + 60, 800));
    }
    // Only a count of exactly 1 rules out a movie; 0, which means the reader could not tell the
    // count, is tried as one too.
    if (complete && reader.supportsAnimation() && reader.imageCount() != 1) {
        // The movie fetches frames while it plays, long after the local buffer above is gone, so
        // it needs one that lives as long as it does.
        fMovieData = std::make_unique<QBuffer>();
        fMovieData->setData(data);
        fMovieData->open(QIODevice::ReadOnly);
        fMovie = std::make_unique<QMovie>(fMovieData.get());
        if (fMovie->isValid()) {
            fPicture->setMovie(fMovie.get());
            fMovie->start();
            return;
        }
        // Not playable as a movie after all: fall through and show it as a still picture.
        fMovie.reset();
        fMovieData.reset();
    }
    const QImage image = reader.read();
    // A null image leaves the last good picture in place. With partial data that is no error, so
    // the message waits for the complete file.
    if (!image.isNull()) fPicture->setPixmap(QPixmap::fromImage(image));
    if (complete && image.isNull()) fStatus->setText(QStringLiteral("The picture could not be decoded."));
}

bool CMyViewFileWin::StartMedia() {
    StopMedia();
    if (!fFile || !fFile->Source() || !CMyMediaView::IsAvailable()) return false;
    if (!fMedia) {
        // Made on first use: a player is not cheap, and most views are texts and pictures.
        fMedia = new CMyMediaView(true, this);
        connect(fMedia, &CMyMediaView::Failed, this,
                [this](const QString& error) { fStatus->setText(QStringLiteral("Cannot play: ") + error); });
        // Index 2 puts the player after the text (0) and the scroll area (1), ahead of the button
        // bar.
        static_cast<QVBoxLayout*>(layout())->insertWidget(2, fMedia, 1);
    }
    fMedia->show();
    fMediaData = std::make_unique<CMyGrowingFileDevice>(fFile->TempFilePath(), *fFile->Source());
    if (!fMediaData->open(QIODevice::ReadOnly) || !fMedia->Play(fMediaData.get(), fFile->LocalName())) {
        // ShowProgress takes a set fMediaData to mean that something is playing, so a failed start
        // must not leave one behind.
        fMediaData.reset();
        return false;
    }
    if (!fRevealed) resize(460, 360);
    // The player shows that it waits for data: the window is there at once.
    Reveal();
    return true;
}

void CMyViewFileWin::StopMedia() {
    // The player lets go of the file before the file goes.
    if (fMedia) fMedia->Stop();
    fMediaData.reset();
}

void CMyViewFileWin::ShowProgress(uint64_t done, uint64_t total) {
    // Set only between a successful StartMedia and StopMedia, so fMedia exists here.
    if (fMediaData) {
        fMediaData->DataArrived();
        if (fFile && fFile->Source() && fFile->Source()->Complete())
            fMedia->SetCompleteFile(fFile->TempFilePath());
    }
    // A total of 0 gives nothing to compare with, so the status stays as it was. Otherwise 1536 of
    // 4096 bytes reads "1 of 4 KB", and reaching the total clears it.
    if (total == 0) return;
    fStatus->setText(done >= total ? QString()
                                   : QStringLiteral("%1 of %2 KB").arg(done / 1024).arg(total / 1024));
}

void CMyViewFileWin::BringToFront() {
    // show alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CMyViewFileWin::Close() {
    StopMedia();
    // Cleared without CloseRequested, since here it is the core that closes. A Save As dialog
    // still open finds the null when it returns.
    fFile = nullptr;
    fClosingFromCore = true;
    hide();
    deleteLater();
}

void CMyViewFileWin::closeEvent(QCloseEvent* event) {
    event->accept();
    if (fClosingFromCore) return;
    // Set on this path too, whatever its name says: it marks that closing has begun, so a second
    // close event stops above.
    fClosingFromCore = true;
    StopMedia();
    // The core lets go of the content (and stops the task feeding it); the window is gone already.
    if (CMyViewedFile* file = fFile) {
        // Cleared before the core is told, so anything it calls back on this window finds no file.
        fFile = nullptr;
        if (gApp) gApp->Files().Views().CloseRequested(file);
    }
    deleteLater();
}

void CMyViewFileWin::SaveAs() {
    if (!fFile) return;
    const QString folder = gApp ? gApp->Files().GetDownloadFolder() : QDir::homePath();
    // The dialogs run their own event loop, in which the window can be closed or even deleted. The
    // guard notices the deletion and fFile the closing, so both are checked again after each
    // dialog.
    const QPointer<CMyViewFileWin> guard(this);
    const QString chosen = chooseSaveFile(this, QDir(folder).filePath(fFile->LocalName()));
    if (!guard || !fFile || chosen.isEmpty()) return;
    if (QFileInfo::exists(chosen) && !confirmReplace(this, chosen)) return;
    if (!guard || !fFile) return;
    QString error;
    if (!fFile->SaveAs(chosen, error))
        QMessageBox::warning(this, QStringLiteral("Save As..."),
                             QStringLiteral("\u201C%1\u201D could not be saved: %2").arg(chosen, error));
}

// --- the front end
// ------------------------------------------------------------------------------------------

CMyQtViewFrontEnd::CMyQtViewFrontEnd() {
    if (gApp) gApp->Files().Views().SetFrontEnd(this);
}

CMyQtViewFrontEnd::~CMyQtViewFrontEnd() {
    // Another front end may have registered since; only our own registration is taken back.
    if (gApp && gApp->Files().Views().FrontEnd() == this) gApp->Files().Views().SetFrontEnd(nullptr);
    // Windows that deleted themselves earlier are null here, and deleting null does nothing.
    for (const QPointer<CMyViewFileWin>& w : fWindows)
        delete w.data();
}

CMyViewPane* CMyQtViewFrontEnd::NewViewPane(CMyViewedFile& file) {
    auto* win = new CMyViewFileWin(file);
    if (gApp) ApplyTextColors(win->TextView(), gApp->Prefs().Options().colors[kColorViewText]);
    // The window has no parent widget: it deletes itself after closing, or the front end's
    // destructor does. Its entry then turns null but stays in the list.
    fWindows.append(win);
    return win;
}

void CMyQtViewFrontEnd::ShowViewMessage(const QString& text) {
    if (gApp) gApp->FrontEnd().ShowStandardMessage(QStringLiteral("View"), text, 1002, 0, false);
}

bool CMyQtViewFrontEnd::CanPlayMedia(const QByteArray& mime) {
    return CMyMediaView::CanPlay(mime);
}

void CMyQtViewFrontEnd::SetViewTextColor(const SMyColorInfo& colors) {
    for (CMyViewFileWin* w : Windows())
        ApplyTextColors(w->TextView(), colors);
}

QList<CMyViewFileWin*> CMyQtViewFrontEnd::Windows() const {
    QList<CMyViewFileWin*> out;
    // Leaves out deleted windows and those that are closing, whose file is already null but whose
    // deletion is still pending.
    for (const QPointer<CMyViewFileWin>& w : fWindows)
        if (w && w->File()) out.append(w.data());
    return out;
}
