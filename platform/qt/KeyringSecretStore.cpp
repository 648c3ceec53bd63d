#include "platform/qt/KeyringSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/qt/CallRelay.h"

namespace {

// The thread every keychain job runs on. QtKeychain queues its jobs in one
// process-wide executor that belongs to the thread that first used it, so all
// jobs start from this one thread. Made on first use; stopped when the
// application object goes, and then never started again.
class KeyringThread {
public:
    static KeyringThread* Instance() {
        static std::mutex mutex;
        static KeyringThread* instance = nullptr;
        static bool stopped = false;
        const std::lock_guard lock(mutex);
        if (instance == nullptr && !stopped && QCoreApplication::instance() != nullptr) {
            // Never deleted: a keychain call may still be under way at exit.
            instance = new KeyringThread;
            qAddPostRoutine([] {
                const std::lock_guard stopLock(mutex);
                stopped = true;
                instance->thread_.quit();
                instance->thread_.wait(2000);
            });
        }
        return stopped ? nullptr : instance;
    }

    // Runs `call` on the keyring thread, later.
    void Post(std::function<void()> call) { relay_.Post(std::move(call)); }

private:
    KeyringThread() {
        thread_.setObjectName(QStringLiteral("keyring"));
        relay_.moveToThread(&thread_);
        thread_.start();
    }

    QThread thread_;
    CallRelay relay_;
};

// What a job left, handed from the keyring thread to the waiting caller.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

using JobMaker = std::function<QKeychain::Job*()>;

// Runs the job that `make` creates (on the keyring thread) and waits for it,
// at most `timeout`. A job that outlives the wait finishes unheard.
std::shared_ptr<Outcome> Run(JobMaker make, std::chrono::milliseconds timeout) {
    auto outcome = std::make_shared<Outcome>();
    KeyringThread* thread = KeyringThread::Instance();
    if (thread == nullptr) {
        return outcome;  // not done: no keyring
    }
    thread->Post([make = std::move(make), outcome] {
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [outcome](QKeychain::Job* finished) {
            {
                const std::lock_guard lock(outcome->mutex);
                outcome->error = finished->error();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
                    outcome->data = read->binaryData();
                }
                outcome->done = true;
            }
            outcome->changed.notify_all();
        });
        job->start();
    });
    std::unique_lock lock(outcome->mutex);
    outcome->changed.wait_for(lock, timeout, [&] { return outcome->done; });
    return outcome;
}

SecretStore::Result ResultOf(const Outcome& outcome) {
    if (!outcome.done) {
        return SecretStore::Result::Unavailable;
    }
    switch (outcome.error) {
        case QKeychain::NoError:
            return SecretStore::Result::Ok;
        case QKeychain::EntryNotFound:
            return SecretStore::Result::NotFound;
        default:
            return SecretStore::Result::Unavailable;
    }
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

KeyringSecretStore::KeyringSecretStore(std::string product, std::chrono::milliseconds timeout)
    : product_(std::move(product)), timeout_(timeout) {}

std::string KeyringSecretStore::ServiceOf(std::string_view key) const {
    return product_ + " (" + std::string(key) + ")";
}

SecretStore::Result KeyringSecretStore::Read(std::string_view key, std::string& secret) {
    const QString service = Text(ServiceOf(key));
    const QString name = Text(key);
    const auto outcome = Run(
        [service, name] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(name);
            return job;
        },
        timeout_);
    const std::lock_guard lock(outcome->mutex);
    const Result result = ResultOf(*outcome);
    if (result == Result::Ok) {
        secret.assign(outcome->data.constData(), static_cast<std::size_t>(outcome->data.size()));
    }
    outcome->data.fill('\0');  // the secret lingers only where the caller keeps it
    return result;
}

SecretStore::Result KeyringSecretStore::Write(std::string_view key, std::string_view secret) {
    const QString service = Text(ServiceOf(key));
    const QString name = Text(key);
    const QByteArray bytes(secret.data(), static_cast<qsizetype>(secret.size()));
    const auto outcome = Run(
        [service, name, bytes] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(name);
            job->setBinaryData(bytes);
            return job;
        },
        timeout_);
    const std::lock_guard lock(outcome->mutex);
    return ResultOf(*outcome);
}

SecretStore::Result KeyringSecretStore::Remove(std::string_view key) {
    const QString service = Text(ServiceOf(key));
    const QString name = Text(key);
    const auto outcome = Run(
        [service, name] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(name);
            return job;
        },
        timeout_);
    const std::lock_guard lock(outcome->mutex);
    const Result result = ResultOf(*outcome);
    return result == Result::NotFound ? Result::Ok : result;
}
