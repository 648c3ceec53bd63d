#include "transport/ScriptDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CancelSignal.h"
#include "platform/Files.h"

namespace {

constexpr long kMaxRedirects = 5;
// The longest a transfer waits for the network before curl looks at its own
// timers again.
constexpr int kLongestWaitMs = 1000;

// curl_global_init is not thread-safe in every libcurl; run it once.
bool InitialiseCurl() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

struct EasyRelease {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Where the body goes: an open file, with a running count against the limit.
struct BodySink {
    int fd = -1;
    std::size_t written = 0;
    bool tooLarge = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<BodySink*>(context);
    const std::size_t length = size * count;
    if (length > ScriptDownload::kMaxScriptSize - sink->written) {
        sink->tooLarge = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t result = ::write(sink->fd, data + done, length - done);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return 0;
        }
        done += static_cast<std::size_t>(result);
    }
    sink->written += length;
    return length;
}

struct MultiRelease {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Runs the configured transfer until it ends or `cancel` is raised.
bool Perform(CURL* easy, const CancelSignal* cancel) {
    // The multi interface, so that the wait for the network can also wait
    // for the cancel signal: an easy transfer would look at a cancel only in
    // its progress callback, which an idle transfer calls about once a second.
    const std::unique_ptr<CURLM, MultiRelease> multi(curl_multi_init());
    if (multi == nullptr || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return false;
    }
    bool succeeded = false;
    for (;;) {
        if (cancel != nullptr && cancel->IsRaised()) {
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(multi.get(), &left);
            succeeded = message != nullptr && message->msg == CURLMSG_DONE &&
                        message->data.result == CURLE_OK;
            break;
        }
        curl_waitfd cancelWait{};
        unsigned extra = 0;
        int timeout = kLongestWaitMs;
        if (cancel != nullptr) {
            timeout = cancel->PollTimeout(timeout);
            if (cancel->Fd() >= 0) {
                cancelWait.fd = cancel->Fd();
                cancelWait.events = CURL_WAIT_POLLIN;
                extra = 1;
            }
        }
        if (curl_multi_poll(multi.get(), extra > 0 ? &cancelWait : nullptr, extra, timeout,
                            nullptr) != CURLM_OK) {
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return succeeded;
}

}  // namespace

ScriptDownload::ScriptDownload(std::chrono::milliseconds timeLimit, const CancelSignal* cancel)
    : timeLimit_(timeLimit), cancel_(cancel) {}

std::filesystem::path ScriptDownload::DownloadToTemporaryFile(std::string_view url,
                                                              std::string_view prefix) const {
    std::filesystem::path file = CreateUniqueTemporaryFile(TemporaryFolder(), prefix);
    if (file.empty()) {
        return {};
    }
    if (!DownloadToFile(url, file)) {
        DeleteFile(file);
        return {};
    }
    return file;
}

bool ScriptDownload::DownloadToFile(std::string_view url, const std::filesystem::path& file) const {
    const FileDescriptor output(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (output.get() < 0) {
        return false;
    }
    const std::string address(url);
    if (address.empty() || address.find('\0') != std::string::npos ||
        (cancel_ != nullptr && cancel_->IsRaised()) || !InitialiseCurl()) {
        return false;
    }
    const std::unique_ptr<CURL, EasyRelease> easy(curl_easy_init());
    if (easy == nullptr) {
        return false;
    }
    BodySink sink;
    sink.fd = output.get();
    const long limit = static_cast<long>(timeLimit_.count());
    CURL* handle = easy.get();
    const bool configured =
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limit) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
        // The script is fetched directly, as the settings it configures are
        // not in force yet; an empty proxy also ignores http_proxy and friends.
        curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(kMaxScriptSize)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!configured) {
        return false;
    }
    const bool done = Perform(handle, cancel_) && sink.written > 0;
    if (!done) {
        // Leave no partial script behind for anyone who reads the file.
        if (::ftruncate(output.get(), 0) != 0) {
            return false;
        }
    }
    return done;
}
