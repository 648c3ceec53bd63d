#include "platform/CancelSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void CancelSignal::Raise() {
    if (raised_.exchange(true) || fd_ < 0) {
        return;
    }
    // The counter only ever goes from 0 to 1 and is never read back, so the
    // descriptor stays readable for every later poll.
    const std::uint64_t one = 1;
    static_cast<void>(::write(fd_, &one, sizeof one));
}

int CancelSignal::PollTimeout(int milliseconds) const {
    if (fd_ >= 0) {
        return milliseconds;
    }
    return milliseconds < 0 ? kPollSlice : std::min(milliseconds, kPollSlice);
}
