#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/relay/WorkerThread.h"

struct RelayConfig;

namespace httplib {
class Server;
}

// The service's web page on loopback, as far as the console uses it: a POST
// of the form "userid=...&pw=..." to /console/signin answers a small HTML
// page that says who signed in (or that the ID and password were not
// accepted, with status 403). Everything echoed is HTML-escaped; request
// bodies above kMaxBody bytes are refused by the HTTP library.
//
// Threads: the HTTP library serves on threads of its own; Start and Stop
// from one thread.
class WebSignInPage {
public:
    static constexpr std::string_view kSignInPath = "/console/signin";
    static constexpr std::size_t kMaxBody = 4096;

    // `config` must outlive the page.
    explicit WebSignInPage(const RelayConfig& config);
    ~WebSignInPage();
    WebSignInPage(const WebSignInPage&) = delete;
    WebSignInPage& operator=(const WebSignInPage&) = delete;

    // Listens on address:port (port 0: any free port). False with `error`
    // when the address cannot be bound.
    bool Start(const std::string& address, std::uint16_t port, std::string& error);
    std::uint16_t Port() const { return port_; }
    void Stop();

    // The page for a sign-in with these form values (status 200 or 403).
    std::string SignInPage(std::string_view userId, std::string_view password, int& status) const;

private:
    const RelayConfig& config_;
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::atomic<bool> listenEnded_{false};
    WorkerThread thread_;
};

// Text made safe for HTML element content and attribute values.
std::string EscapeHtml(std::string_view text);
