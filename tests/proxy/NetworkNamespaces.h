#pragma once

// Two private network namespaces made by the test and joined by a veth pair,
// for end-to-end proxy tests that must not touch the machine's own network:
//
//   console side  veth 10.231.0.1/30  ---  veth 10.231.0.2/30  far side
//                                           lo 10.231.1.1/32 (the relay)
//
// AddIpv6 gives both sides IPv6 addresses too, fd10:231::1/64 and
// fd10:231::2/64, and the far side the relay address fd10:231:1::1/128 on lo.
// The console side has no route to 10.231.1.1 (nor to fd10:231:1::1): only a
// proxy on the far side reaches the relay. Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN) and the
// `ip` command; Create says why not otherwise. Both namespaces, and with them
// the veth pair, go with the object.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Command.h"

namespace proxytest {

class NetworkNamespaces {
public:
    static constexpr const char* kConsoleAddress = "10.231.0.1";
    static constexpr const char* kFarAddress = "10.231.0.2";
    static constexpr const char* kRelayAddress = "10.231.1.1";
    static constexpr const char* kConsoleIpv6Address = "fd10:231::1";
    static constexpr const char* kFarIpv6Address = "fd10:231::2";
    static constexpr const char* kRelayIpv6Address = "fd10:231:1::1";

    static std::unique_ptr<NetworkNamespaces> Create(std::string* whyNot) {
        if (::geteuid() != 0) {
            *whyNot = "making network namespaces needs root";
            return nullptr;
        }
        auto pair = std::unique_ptr<NetworkNamespaces>(new NetworkNamespaces);
        const std::string id = std::to_string(::getpid());
        pair->console_ = "tandemio-" + id + "-console";
        pair->far_ = "tandemio-" + id + "-far";
        // Interface names: at most 15 characters.
        pair->consoleLink_ = "tdmc" + id;
        pair->farLink_ = "tdmf" + id;
        const std::string& consoleLink = pair->consoleLink_;
        const std::string& farLink = pair->farLink_;
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", pair->console_},
            {"ip", "netns", "add", pair->far_},
            // Made inside the console namespace with its peer in the far one,
            // so the machine's own namespace never sees them.
            {"ip", "-n", pair->console_, "link", "add", consoleLink, "type", "veth", "peer", "name",
             farLink, "netns", pair->far_},
            {"ip", "-n", pair->console_, "addr", "add", std::string(kConsoleAddress) + "/30", "dev",
             consoleLink},
            {"ip", "-n", pair->far_, "addr", "add", std::string(kFarAddress) + "/30", "dev",
             farLink},
            {"ip", "-n", pair->far_, "addr", "add", std::string(kRelayAddress) + "/32", "dev",
             "lo"},
            {"ip", "-n", pair->console_, "link", "set", "lo", "up"},
            {"ip", "-n", pair->far_, "link", "set", "lo", "up"},
            {"ip", "-n", pair->console_, "link", "set", consoleLink, "up"},
            {"ip", "-n", pair->far_, "link", "set", farLink, "up"},
        };
        if (!Run(steps, whyNot)) {
            return nullptr;
        }
        pair->consoleFd_ = ::open(("/run/netns/" + pair->console_).c_str(), O_RDONLY | O_CLOEXEC);
        pair->farFd_ = ::open(("/run/netns/" + pair->far_).c_str(), O_RDONLY | O_CLOEXEC);
        if (pair->consoleFd_ < 0 || pair->farFd_ < 0) {
            *whyNot = "cannot open the namespaces under /run/netns";
            return nullptr;
        }
        return pair;
    }

    ~NetworkNamespaces() {
        for (const int fd : {consoleFd_, farFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        for (const auto& name : {console_, far_}) {
            if (!name.empty()) {
                testsupport::RunCommand({"ip", "netns", "delete", name});
            }
        }
    }
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // Adds the IPv6 addresses; false with the reason when the machine has
    // no IPv6. Without duplicate address detection ("nodad") they can be
    // used at once.
    bool AddIpv6(std::string* whyNot) const {
        return Run({{"ip", "-n", console_, "addr", "add", std::string(kConsoleIpv6Address) + "/64",
                     "dev", consoleLink_, "nodad"},
                    {"ip", "-n", far_, "addr", "add", std::string(kFarIpv6Address) + "/64", "dev",
                     farLink_, "nodad"},
                    {"ip", "-n", far_, "addr", "add", std::string(kRelayIpv6Address) + "/128",
                     "dev", "lo"}},
                   whyNot);
    }

    // From now on nothing the far side sends reaches the console's side: a
    // peer gone silent, as a switched-off machine or a router that forgot the
    // connection looks. Packets still leave the console's side without an
    // error (a link taken down would fail them there, which TCP takes for
    // congestion of its own and keeps trying).
    bool SilenceFarSide(std::string* whyNot) const {
        return Run(
            {{"ip", "-n", far_, "route", "add", "blackhole", std::string(kConsoleAddress) + "/32"}},
            whyNot);
    }

    const std::string& ConsoleName() const { return console_; }
    const std::string& FarName() const { return far_; }
    int ConsoleFd() const { return consoleFd_; }

    // Runs `work` on a thread of its own inside the console namespace, with
    // `resolverFile` as its /etc/resolv.conf: the file is bind-mounted in a
    // mount namespace of that thread's own, which goes with the thread, so
    // nothing else on the machine sees it. Threads it starts (a resolver's)
    // see it too. False with the reason when that cannot be set up.
    bool RunOnConsoleSideWithResolver(const std::string& resolverFile,
                                      const std::function<void()>& work,
                                      std::string* whyNot) const {
        bool ran = false;
        std::thread thread([&] {
            if (::setns(consoleFd_, CLONE_NEWNET) != 0) {
                *whyNot = "cannot enter the console's namespace";
            } else if (::unshare(CLONE_NEWNS) != 0) {
                *whyNot = "cannot make a mount namespace of the thread's own";
            } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount(resolverFile.c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                               nullptr) != 0) {
                *whyNot = "cannot mount the test's resolver configuration on /etc/resolv.conf";
            } else {
                ran = true;
                work();
                return;
            }
            *whyNot += std::string(": ") + std::strerror(errno);
        });
        thread.join();
        return ran;
    }

    // Runs `work` on a thread of its own inside the far namespace; sockets it
    // makes stay there, whichever thread uses them later.
    bool RunOnFarSide(const std::function<void()>& work) const {
        bool entered = false;
        std::thread thread([&] {
            entered = ::setns(farFd_, CLONE_NEWNET) == 0;
            if (entered) {
                work();
            }
        });
        thread.join();
        return entered;
    }

private:
    NetworkNamespaces() = default;

    static bool Run(const std::vector<std::vector<std::string>>& steps, std::string* whyNot) {
        for (const auto& step : steps) {
            std::string output;
            if (testsupport::RunCommand(step, &output) != 0) {
                std::string command;
                for (const auto& word : step) {
                    command += word + " ";
                }
                *whyNot = "cannot make the test's network namespaces: " + command + "-> " + output;
                return false;
            }
        }
        return true;
    }

    std::string console_;
    std::string far_;
    std::string consoleLink_;
    std::string farLink_;
    int consoleFd_ = -1;
    int farFd_ = -1;
};

// Moves the calling thread into a network namespace, and back when it goes.
class NamespaceScope {
public:
    explicit NamespaceScope(int namespaceFd)
        : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        entered_ = original_ >= 0 && ::setns(namespaceFd, CLONE_NEWNET) == 0;
    }
    ~NamespaceScope() {
        if (entered_) {
            ::setns(original_, CLONE_NEWNET);
        }
        if (original_ >= 0) {
            ::close(original_);
        }
    }
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

    bool Entered() const { return entered_; }

private:
    int original_;
    bool entered_ = false;
};

}  // namespace proxytest
