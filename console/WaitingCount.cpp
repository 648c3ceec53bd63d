#include "console/WaitingCount.h"

// Unhooks the old list before hooking the new one, so only the watched list reports here.
void WaitingCount::Watch(CSessionList* list) {
    if (list_ != nullptr) {
        list_->SetObserver(nullptr);
    }
    list_ = list;
    if (list_ != nullptr) {
        list_->SetObserver(this);
        Q_EMIT Changed(Count());
    }
}

void WaitingCount::WaitingCountChanged(std::size_t count) {
    Q_EMIT Changed(static_cast<int>(count));
}
