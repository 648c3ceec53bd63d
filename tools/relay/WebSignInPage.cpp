/*
 * Serves the loopback sign-in page over HTTP. Start configures a server with a body limit and
 * five-second timeouts, then registers two handlers: a form POST that checks the ID and password
 * against the configuration, and a GET of / that explains how to sign in. It then binds and
 * listens on a worker thread. SignInPage builds the HTML itself and escapes each value it echoes.
 * Stop has to loop because the library's stop has no effect before listening begins. The listening
 * thread sets listenEnded_ when it returns.
 */
#include "tools/relay/WebSignInPage.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "tools/relay/RelayConfig.h"

namespace {

// The title appears both in the head and as the heading, without escaping. Every caller in this
// file passes a fixed title.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body + "</body></html>\n";
}

// The value of `key` in a form-encoded body.
std::string FormValue(const httplib::Params& form, const std::string& key) {
    // A missing key yields an empty string, so an absent userid or pw is checked as an empty
    // value.
    const auto found = form.find(key);
    return found == form.end() ? std::string() : found->second;
}

}  // namespace

// Each of the five characters &, <, >, " and ' is replaced by its entity, and every other byte
// passes through unchanged. For example, <b "x"> becomes &lt;b &quot;x&quot;&gt;.
std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    // The input's length is the smallest the result can be, because escaping only ever makes text
    // longer.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

WebSignInPage::WebSignInPage(const RelayConfig& config) : config_(config) {}

WebSignInPage::~WebSignInPage() {
    Stop();
}

std::string WebSignInPage::SignInPage(std::string_view userId, std::string_view password,
                                      int& status) const {
    const RelayAccount* account = config_.FindByPassword(userId, password);
    if (account == nullptr) {
        // Any unmatched pair gets status 403, and the page does not say whether the ID or the
        // password was wrong.
        status = 403;
        return Page("Sign-in refused", "<p>The ID <b>" + EscapeHtml(userId) +
                                           "</b> and password were not accepted.</p>\n");
    }
    status = 200;
    std::string body = "<p>Signed in as <b id=\"userid\">" + EscapeHtml(account->id) + "</b>";
    // An empty account text adds no parentheses, so the sentence ends straight after the ID.
    if (!account->accountText.empty()) {
        body += " (" + EscapeHtml(account->accountText) + ")";
    }
    body += ".</p>\n";
    return Page("Tandemio web console", body);
}

bool WebSignInPage::Start(const std::string& address, std::uint16_t port, std::string& error) {
    server_ = std::make_unique<httplib::Server>();
    server_->set_payload_max_length(kMaxBody);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->Post(std::string(kSignInPath), [this](const httplib::Request& request,
                                                   httplib::Response& response) {
        // The form may come without a content type; read the body as a
        // form either way.
        httplib::Params form;
        httplib::detail::parse_query_text(request.body, form);
        int status = 0;
        response.set_content(SignInPage(FormValue(form, "userid"), FormValue(form, "pw"), status),
                             "text/html; charset=utf-8");
        response.status = status;
    });
    server_->Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            Page("Tandemio web console", "<p>Sign in with a POST of userid and pw to " +
                                             std::string(kSignInPath) + ".</p>\n"),
            "text/html; charset=utf-8");
    });
    // bind_to_any_port returns the chosen port or a negative number. A fixed port maps to itself
    // or to -1, so one check covers both cases.
    const int bound = port == 0 ? server_->bind_to_any_port(address)
                                : (server_->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        error = "web page: cannot listen on " + address + ":" + std::to_string(port);
        // The server is dropped so that a later Stop finds nothing to do.
        server_.reset();
        return false;
    }
    port_ = static_cast<std::uint16_t>(bound);
    // The flag is reset before the thread starts, so Stop's loop never sees a value left from a
    // previous run.
    listenEnded_ = false;
    if (!thread_.Start([this] {
            server_->listen_after_bind();
            // The flag is set once listen_after_bind returns, whether through stop() or an error,
            // and that is what ends Stop's loop.
            listenEnded_ = true;
        })) {
        error = "web page: no thread";
        server_.reset();
        return false;
    }
    return true;
}

void WebSignInPage::Stop() {
    if (server_) {
        // stop() does nothing until the listening thread has begun to listen,
        // so repeat it until that thread has returned.
        while (thread_.Joinable() && !listenEnded_) {
            server_->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.Join();
        server_.reset();
    }
}
