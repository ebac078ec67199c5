/*
 * Plays sound or film from a QIODevice through QMediaPlayer, with a row of controls or, without
 * one, in an endless loop. Play borrows the device, which the caller must keep alive until Stop or
 * the next source. When a stream cannot seek, TogglePlay and SeekTo turn to ReopenFromFile,
 * provided SetCompleteFile has named a finished file. Player signals lead to UpdateControls, which
 * derives the controls from the player, fEnded and fError. A position wanted before the source can
 * seek waits in fPendingSeek, where -1 means none.
 */
#include "ui/CMyMediaView.h"

#include <QAudioOutput>
#include <QBoxLayout>
#include <QLabel>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

// Fractions of a second are dropped and negative times count as 0: 65999 ms gives "1:05", 3725000
// ms gives "1:02:05".
QString TimeText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The MIME types (names and aliases) of the formats the backend decodes; asked once.
const QSet<QString>& DecodedMimeTypes() {
    static const QSet<QString> types = [] {
        QSet<QString> out;
        const QList<QMediaFormat::FileFormat> formats =
            QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
        for (QMediaFormat::FileFormat f : formats) {
            const QMimeType type = QMediaFormat(f).mimeType();
            if (!type.isValid()) continue;
            out.insert(type.name());
            for (const QString& alias : type.aliases())
                out.insert(alias);
        }
        return out;
    }();
    return types;
}

} // namespace

CMyMediaView::CMyMediaView(bool withControls, QWidget* parent)
    : QWidget(parent), fPlayer(std::make_unique<QMediaPlayer>()), fAudio(std::make_unique<QAudioOutput>()) {
    fPlayer->setAudioOutput(fAudio.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fVideo = new QVideoWidget(this);
    // Hidden until the player reports video, so a sound takes up no picture area.
    fVideo->hide();
    fPlayer->setVideoOutput(fVideo);
    layout->addWidget(fVideo, 1);

    if (withControls) {
        auto* row = new QHBoxLayout;
        fPlay = new QToolButton(this);
        fPlay->setAutoRaise(true);
        fSlider = new QSlider(Qt::Horizontal, this);
        fSlider->setAccessibleName(QStringLiteral("Position"));
        fSlider->setRange(0, 0);
        fTime = new QLabel(this);
        fTime->setAccessibleName(QStringLiteral("Position text"));
        fState = new QLabel(this);
        fState->setTextFormat(Qt::PlainText);
        row->addWidget(fPlay);
        row->addWidget(fSlider, 1);
        row->addWidget(fTime);
        layout->addLayout(row);
        layout->addWidget(fState);
        connect(fPlay, &QToolButton::clicked, this, [this] { TogglePlay(); });
        connect(fSlider, &QSlider::sliderPressed, this, [this] { fSliderHeld = true; });
        connect(fSlider, &QSlider::sliderMoved, this, [this](int value) {
            fTime->setText(TimeText(value) + QStringLiteral(" / ") + TimeText(Duration()));
        });
        connect(fSlider, &QSlider::sliderReleased, this, [this] {
            // Cleared before seeking, since SeekTo may call UpdateControls to put the handle back,
            // and that leaves a held slider alone.
            fSliderHeld = false;
            SeekTo(fSlider->value());
        });
        // Clicks beside the handle and keys move the slider without a drag.
        connect(fSlider, &QSlider::actionTriggered, this, [this](int action) {
            // At this signal sliderPosition() is already the new place while value() is still the
            // old one. Drags are left out because they seek on release.
            if (action != QAbstractSlider::SliderMove) SeekTo(fSlider->sliderPosition());
        });
    } else {
        fPlayer->setLoops(QMediaPlayer::Infinite);
    }

    connect(fPlayer.get(), &QMediaPlayer::positionChanged, this, [this] { UpdateControls(); });
    connect(fPlayer.get(), &QMediaPlayer::durationChanged, this, [this] { UpdateControls(); });
    connect(fPlayer.get(), &QMediaPlayer::playbackStateChanged, this, [this] { UpdateControls(); });
    connect(fPlayer.get(), &QMediaPlayer::hasVideoChanged, this, [this](bool video) {
        fVideo->setVisible(video);
        updateGeometry();
        emit FilmSizeChanged();
    });
    connect(fPlayer.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) fEnded = true;
        // Both this signal and seekableChanged can deliver the waiting position; whichever comes
        // first resets it to -1, so it is applied once.
        if (fPendingSeek >= 0 && fPlayer->isSeekable() &&
            (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
            fPlayer->setPosition(fPendingSeek);
            fPendingSeek = -1;
        }
        // Bad media can show up here and in errorOccurred. The first to fill fError emits Failed,
        // and the other then stays quiet until Play clears the text.
        if (status == QMediaPlayer::InvalidMedia && fError.isEmpty()) {
            fError = QStringLiteral("The player cannot play this file.");
            emit Failed(fError);
        }
        UpdateControls();
    });
    connect(fPlayer.get(), &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        if (seekable && fPendingSeek >= 0) {
            fPlayer->setPosition(fPendingSeek);
            fPendingSeek = -1;
        }
    });
    connect(fPlayer.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                if (error == QMediaPlayer::NoError || !fError.isEmpty()) return;
                fError = text.isEmpty() ? QStringLiteral("The player cannot play this file.") : text;
                UpdateControls();
                emit Failed(fError);
            });
    UpdateControls();
}

// The video widget is a child and is deleted by the QWidget base after this body, thus after the
// player that draws on it.
CMyMediaView::~CMyMediaView() {
    // The player goes before its outputs and before the device it reads.
    Stop();
    fPlayer.reset();
    fAudio.reset();
}

bool CMyMediaView::IsAvailable() {
    // An empty set means that the backend decodes nothing, and Play then refuses every device.
    return !DecodedMimeTypes().isEmpty();
}

bool CMyMediaView::CanPlay(const QByteArray& mime) {
    const QSet<QString>& decoded = DecodedMimeTypes();
    const QString name = QString::fromLatin1(mime).toLower();
    if (decoded.contains(name)) return true;
    // The same format may go by several names, so the canonical name and its aliases are looked up
    // as well.
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    if (type.isValid()) {
        if (decoded.contains(type.name())) return true;
        for (const QString& alias : type.aliases())
            if (decoded.contains(alias)) return true;
    }
    // The backend names only a few containers (WAV and AVI with GStreamer) although it plays many more
    // (MP3, MPEG, QuickTime...): any sound or film is tried, and one it cannot play says so in its view.
    return !decoded.isEmpty() &&
           (name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/")));
}

// Whatever played before is stopped even when the new device is refused. True means only that
// playback was started; content that turns out unplayable is reported later through Failed.
bool CMyMediaView::Play(QIODevice* device, const QString& name) {
    Stop();
    fError.clear();
    fEnded = false;
    if (!device || !device->isOpen() || !IsAvailable()) return false;
    fDevice = device;
    fName = name;
    // A finished file belongs to one source, so SetCompleteFile has to be called after Play, not
    // before.
    fCompletePath.clear();
    // The data comes from the device; the URL carries just the name, as a hint to the format.
    QUrl url;
    url.setPath(name);
    fPlayer->setSourceDevice(device, url);
    fPlayer->play();
    UpdateControls();
    return true;
}

void CMyMediaView::Stop() {
    fPlayer->stop();
    // Makes the player let go of its device before fCompleteFile, which may be that device, is
    // destroyed below.
    fPlayer->setSource(QUrl());
    fDevice = nullptr;
    fCompleteFile.reset();
    fPendingSeek = -1;
}

void CMyMediaView::SetCompleteFile(const QString& path) {
    fCompletePath = path;
}

void CMyMediaView::SetMaximumFilmSize(QSize size) {
    // Bounds the widget until the film's size is known; then a fixed size takes over. Within 500
    // by 150, a film of 640 by 480 becomes 200 by 150, and a smaller one keeps its size. Each call
    // adds a connection with its own limit, so call it once per view.
    fVideo->setMaximumSize(size);
    connect(fVideo->videoSink(), &QVideoSink::videoSizeChanged, this, [this, size] {
        const QSize film = fVideo->videoSink()->videoSize();
        if (film.isValid())
            fVideo->setFixedSize(film.width() > size.width() || film.height() > size.height()
                                     ? film.scaled(size, Qt::KeepAspectRatio)
                                     : film);
        updateGeometry();
        emit FilmSizeChanged();
    });
}

qint64 CMyMediaView::Position() const {
    return fPlayer->position();
}

qint64 CMyMediaView::Duration() const {
    return fPlayer->duration();
}

bool CMyMediaView::IsPlaying() const {
    return fPlayer->playbackState() == QMediaPlayer::PlayingState;
}

bool CMyMediaView::HasVideo() const {
    return fPlayer->hasVideo();
}

QString CMyMediaView::PositionText() const {
    return fTime ? fTime->text() : QString();
}

void CMyMediaView::TogglePlay() {
    if (IsPlaying()) {
        fPlayer->pause();
        return;
    }
    // Starting again needs a rewind first: in place if the source can seek, otherwise by reopening
    // the finished file. With neither, play() is simply tried on the current source.
    if (fEnded || fPlayer->mediaStatus() == QMediaPlayer::NoMedia) {
        // A stream that has run out cannot go back: the finished file can.
        if (fPlayer->isSeekable()) {
            fPlayer->setPosition(0);
        } else if (!fCompletePath.isEmpty()) {
            ReopenFromFile(0, true);
            return;
        }
    }
    fEnded = false;
    fPlayer->play();
}

void CMyMediaView::SeekTo(qint64 ms) {
    if (fPlayer->isSeekable()) {
        fEnded = false;
        fPlayer->setPosition(ms);
    } else if (!fCompletePath.isEmpty()) {
        // At the end the player no longer counts as playing, yet choosing a position then should
        // resume; a paused stream stays paused.
        ReopenFromFile(ms, IsPlaying() || fEnded);
    } else {
        UpdateControls(); // the slider goes back to where the stream is
    }
}

void CMyMediaView::ReopenFromFile(qint64 at, bool play) {
    auto file = std::make_unique<QFile>(fCompletePath);
    // Opened before the player is touched, so a file that cannot be opened leaves the current
    // source as it was.
    if (!file->open(QIODevice::ReadOnly)) return;
    fPlayer->stop();
    fPlayer->setSourceDevice(file.get(), [&] {
        QUrl url;
        url.setPath(fName);
        return url;
    }());
    fCompleteFile = std::move(file); // after the player has let go of the one before
    fDevice = fCompleteFile.get();
    // The new source may not be loaded yet, so the position waits for the status or seekable
    // signal. 0 is a real request too.
    fPendingSeek = at;
    fEnded = false;
    if (play)
        fPlayer->play();
    else
        fPlayer->pause();
}

void CMyMediaView::UpdateControls() {
    // Without controls none of these widgets exist, and the player signals end here.
    if (!fPlay) return;
    const bool playing = IsPlaying();
    fPlay->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    fPlay->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    fPlay->setToolTip(fPlay->text());
    const qint64 duration = Duration();
    // The slider takes int milliseconds, so values are capped at INT_MAX, about 24.8 days. The
    // range is set before the value because the slider clamps the value to it.
    fSlider->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    if (!fSliderHeld) fSlider->setValue(int(std::min<qint64>(Position(), INT_MAX)));
    // While the duration is unknown it is 0, and just the position is shown.
    fTime->setText(duration > 0 ? TimeText(Position()) + QStringLiteral(" / ") + TimeText(duration)
                                : TimeText(Position()));
    QString state;
    // The order sets the priority: an error hides all else, and waiting for data goes before the
    // playback state, which may still say playing.
    if (!fError.isEmpty())
        state = fError;
    else if (fPlayer->mediaStatus() == QMediaPlayer::StalledMedia ||
             fPlayer->mediaStatus() == QMediaPlayer::LoadingMedia)
        state = QStringLiteral("Waiting for data...");
    else if (fEnded)
        state = QStringLiteral("Ended");
    else if (playing)
        state = QStringLiteral("Playing");
    else if (fPlayer->playbackState() == QMediaPlayer::PausedState)
        state = QStringLiteral("Paused");
    fState->setText(state);
}
