#pragma once

#include <QObject>

#include "session/CSessionList.h"

// The number of customers waiting for the supporter (Online, not yet
// Connected), as the session list counts it: the one source for the tray
// icon, the status bar and whatever else shows it. Changed is emitted on the
// UI thread with each change, as the list reports it. UI thread only.
class WaitingCount : public QObject, private CSessionListObserver {
    Q_OBJECT

public:
    explicit WaitingCount(QObject* parent = nullptr) : QObject(parent) {}
    ~WaitingCount() override { Watch(nullptr); }
    WaitingCount(const WaitingCount&) = delete;
    WaitingCount& operator=(const WaitingCount&) = delete;

    // Follows `list` (which must outlive this or be unwatched first); null
    // follows none. Changed is emitted with the new list's count.
    void Watch(CSessionList* list);
    int Count() const { return list_ != nullptr ? static_cast<int>(list_->WaitingCount()) : 0; }

Q_SIGNALS:
    void Changed(int count);

private:
    void WaitingCountChanged(std::size_t count) override;

    CSessionList* list_ = nullptr;
};
