#pragma once

#include <QObject>
#include <map>
#include <memory>

class QSoundEffect;
class QTemporaryFile;

// Plays sound resources (WAV files under CONSOLE_RESOURCE_SOUND)
// asynchronously, as the platform's PlaySound does: Play returns at once.
// Each sound is staged once in a private temporary file, because the sound
// effect player reads from a file or URL, not from memory; the files go with
// the player. A machine without an audio device plays nothing and that is not
// an error.
//
// The player lives on the UI thread; Play may be called from any thread (the
// sound then starts when the UI thread gets to it).
class SoundPlayer : public QObject {
    Q_OBJECT

public:
    explicit SoundPlayer(QObject* parent = nullptr);
    ~SoundPlayer() override;

    // Starts sound `soundId` (stopping it first when it is still playing).
    // False when the library holds no such sound or it cannot be staged.
    bool Play(int soundId);

private:
    struct Staged;
    bool PlayHere(int soundId);
    Staged* Stage(int soundId);

    std::map<int, std::unique_ptr<Staged>> staged_;
};
