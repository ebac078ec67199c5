#pragma once
// Plays a sound or a film through Qt Multimedia from a device of the caller's: the growing temporary file
// of a viewed file (read front to back while it arrives), or a banner's bytes in memory. With controls it
// has play and pause, a position slider and the position text; a banner has none and plays in a loop.
// Once the whole file is on disk (SetCompleteFile), seeking and playing again after the end read it from
// there, since a stream that is still arriving cannot go back.

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

class CMyMediaView : public QWidget {
    Q_OBJECT
public:
    explicit CMyMediaView(bool withControls, QWidget* parent = nullptr);
    ~CMyMediaView() override;

    // Whether a player backend is there at all, and whether it may play files of this MIME type (those it
    // reports, and any sound or film).
    static bool IsAvailable();
    static bool CanPlay(const QByteArray& mime);

    // Starts playing from `device` (open, not owned: it must stay until Stop or the view's end). `name`
    // is the file's name, which tells the player the kind of content. False when nothing can play.
    bool Play(QIODevice* device, const QString& name);
    // Stops and lets go of the device at once.
    void Stop();
    // The whole file is in `path` now: the slider can seek, and play can start again after the end.
    void SetCompleteFile(const QString& path);
    // Banner limits: the film is scaled to fit within this size.
    void SetMaximumFilmSize(QSize size);

    QMediaPlayer* Player() const { return fPlayer.get(); }
    qint64 Position() const;
    qint64 Duration() const;
    bool IsPlaying() const;
    bool HasVideo() const;
    // The player's error text; empty while all is well.
    QString ErrorText() const { return fError; }
    QToolButton* PlayButton() const { return fPlay; }
    QSlider* Slider() const { return fSlider; }
    QString PositionText() const;
    // The user's commands: play or pause, and moving the slider to `ms`.
    void TogglePlay();
    void SeekTo(qint64 ms);

signals:
    // The player gave up (the content cannot be played).
    void Failed(const QString& error);
    // The film's size became known (the view's size follows it).
    void FilmSizeChanged();

private:
    void UpdateControls();
    void ReopenFromFile(qint64 at, bool play);

    std::unique_ptr<QMediaPlayer> fPlayer;
    std::unique_ptr<QAudioOutput> fAudio;
    QVideoWidget* fVideo;
    QToolButton* fPlay = nullptr;
    QSlider* fSlider = nullptr;
    QLabel* fTime = nullptr;
    QLabel* fState = nullptr;
    QPointer<QIODevice> fDevice;
    QString fName;
    QString fCompletePath;
    std::unique_ptr<QFile> fCompleteFile;
    qint64 fPendingSeek = -1;
    bool fEnded = false;
    bool fSliderHeld = false;
    QString fError;
};
