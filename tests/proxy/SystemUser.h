#pragma once

// A system user made by a test (for proxies that check passwords against the
// system's, such as dante's "socksmethod: username"): no home, no shell,
// removed when the object goes. Needs root and the shadow tools.

#include <unistd.h>

#include <memory>
#include <string>

#include "support/Command.h"

namespace proxytest {

class SystemUser {
public:
    static std::unique_ptr<SystemUser> Create(const std::string& password, std::string* whyNot) {
        if (::geteuid() != 0) {
            *whyNot = "making a system user needs root";
            return nullptr;
        }
        auto user = std::unique_ptr<SystemUser>(new SystemUser);
        const std::string name = "tdm" + std::to_string(::getpid());
        std::string hash;
        if (testsupport::RunCommand({"openssl", "passwd", "-6", password}, &hash) != 0) {
            *whyNot = "openssl passwd failed: " + hash;
            return nullptr;
        }
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
            hash.pop_back();
        }
        std::string output;
        if (testsupport::RunCommand({"useradd", "--system", "--no-create-home", "--shell",
                                     "/usr/sbin/nologin", "-p", hash, name},
                                    &output) != 0) {
            *whyNot = "useradd failed: " + output;
            return nullptr;
        }
        user->name_ = name;
        return user;
    }

    ~SystemUser() { testsupport::RunCommand({"userdel", name_}); }
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    const std::string& Name() const { return name_; }

private:
    SystemUser() = default;
    std::string name_;
};

}  // namespace proxytest
