/*
 * Plays sound resources by copying each sound's bytes once into a temporary WAV file and keeping a
 * QSoundEffect pointed at that file. The file and effect are cached by sound ID in staged_. Play
 * picks the thread: on the player's own thread it plays at once through PlayHere; from any other
 * thread it only checks that the sound exists and posts PlayHere to the UI thread. Stage is the
 * only place that loads a new ID, so a later Play of the same ID reuses its file and effect.
 */
#include "platform/qt/SoundPlayer.h"

#include <QDir>
#include <QPointer>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include "platform/ResourceLibrary.h"
#include "platform/qt/UiThread.h"

struct SoundPlayer::Staged {
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<QSoundEffect> effect;
};

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent) {}

SoundPlayer::~SoundPlayer() = default;

bool SoundPlayer::Play(int soundId) {
    if (QThread::currentThread() == thread()) {
        return PlayHere(soundId);
    }
    // Off the player's thread only the sound's presence is checked, so the answer comes at once. A
    // staging failure later on the UI thread is not reported by this return.
    if (Resources().LoadBytes(CONSOLE_RESOURCE_SOUND, soundId).empty()) {
        return false;
    }
    // The QPointer becomes null when the player is destroyed before the posted call runs, and the
    // call then does nothing.
    return UiThread::Post([player = QPointer<SoundPlayer>(this), soundId] {
        if (!player.isNull()) {
            player->PlayHere(soundId);
        }
    });
}

bool SoundPlayer::PlayHere(int soundId) {
    Staged* staged = Stage(soundId);
    if (staged == nullptr) {
        return false;
    }
    staged->effect->stop();
    staged->effect->play();
    return true;
}

SoundPlayer::Staged* SoundPlayer::Stage(int soundId) {
    if (auto found = staged_.find(soundId); found != staged_.end()) {
        return found->second.get();
    }
    const auto bytes = Resources().LoadBytes(CONSOLE_RESOURCE_SOUND, soundId);
    if (bytes.empty()) {
        return nullptr;
    }
    auto staged = std::make_unique<Staged>();
    staged->file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                    QStringLiteral("/console-sound-XXXXXX.wav"));
    const auto size = static_cast<qint64>(bytes.size());
    // On any failure the half-built Staged is dropped and nothing is cached, so a later Play tries
    // again. Its QTemporaryFile removes the file by default.
    if (!staged->file->open() ||
        staged->file->write(reinterpret_cast<const char*>(bytes.data()), size) != size ||
        !staged->file->flush()) {
        return nullptr;
    }
    staged->effect = std::make_unique<QSoundEffect>();
    staged->effect->setSource(QUrl::fromLocalFile(staged->file->fileName()));
    // The file stays open inside Staged for as long as the effect may read from it.
    return staged_.emplace(soundId, std::move(staged)).first->second.get();
}
