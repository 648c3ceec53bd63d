#pragma once

// A real notification server for tests: dunst on the test's own session bus
// (the test runs under dbus-run-session) and X display (Xvfb), with a
// configuration of the test's own. Every notice it shows is logged with its
// id, application, summary, category and desktop entry (a rule's script);
// notices stay until closed; its context menu (dunst runs a dmenu-like
// program) picks the action whose label the test names, as a supporter would.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Command.h"
#include "support/ServerProcess.h"

namespace testsupport {

class NotificationServer {
public:
    struct Shown {
        unsigned id = 0;
        std::string application;
        std::string summary;
        std::string category;
        std::string desktopEntry;
    };

    bool Start(std::string& whyNot) {
        if (!process_.MakeFolder("notifications", whyNot)) {
            return false;
        }
        const auto folder = process_.Folder();
        WriteScript(folder / "seen.sh",
                    "printf '%s\\t%s\\t%s\\t%s\\t%s\\n' \"$DUNST_ID\" \"$DUNST_APP_NAME\" "
                    "\"$DUNST_SUMMARY\" \"$DUNST_CATEGORY\" \"$DUNST_DESKTOP_ENTRY\" >> '" +
                        (folder / "seen.log").string() + "'\n");
        WriteScript(folder / "menu.sh", "cat > '" + (folder / "menu.txt").string() +
                                            "'\ngrep -F -- \"$(cat '" +
                                            (folder / "choice").string() + "')\" '" +
                                            (folder / "menu.txt").string() + "' | head -n 1\n");
        std::ofstream(folder / "dunstrc") << "[global]\n"
                                             "  dmenu = "
                                          << (folder / "menu.sh").string()
                                          << "\n"
                                             "  idle_threshold = 0\n"
                                             "[urgency_low]\n  timeout = 0\n"
                                             "[urgency_normal]\n  timeout = 0\n"
                                             "[urgency_critical]\n  timeout = 0\n"
                                             "[seen]\n  summary = \"*\"\n  script = "
                                          << (folder / "seen.sh").string() << "\n";
        return process_.StartUntil(
            {"dunst", "-config", (folder / "dunstrc").string()},
            [] {
                std::string answer;
                RunCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus", "--method",
                            "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
                           &answer);
                return answer.find("true") != std::string::npos;
            },
            "did not take the notification service's name", whyNot);
    }

    // Every notice shown so far, oldest first (a replaced notice again).
    std::vector<Shown> ShownSoFar() const {
        std::vector<Shown> shown;
        std::istringstream log(ReadBytes(process_.Folder() / "seen.log"));
        std::string line;
        while (std::getline(log, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) {
                fields.push_back(field);
            }
            fields.resize(5);
            shown.push_back({static_cast<unsigned>(std::strtoul(fields[0].c_str(), nullptr, 10)),
                             fields[1], fields[2], fields[3], fields[4]});
        }
        return shown;
    }

    // How many notices are on screen.
    int Displayed() const {
        std::string answer;
        if (RunCommand({"dunstctl", "count", "displayed"}, &answer) != 0) {
            return -1;
        }
        return std::atoi(answer.c_str());
    }

    // The supporter clicks the notice at the top: its default action.
    bool ClickTop() const { return RunCommand({"dunstctl", "action", "0"}) == 0; }

    // The supporter opens the context menu and picks the first action whose
    // line holds `text`. The menu lists the actions of every notice on
    // screen, one a line: "#<action label> (<summary>) [<id>,<action key>]".
    bool Choose(const std::string& label) const {
        std::ofstream(process_.Folder() / "choice") << label;
        return RunCommand({"dunstctl", "context"}) == 0;
    }

    // What the last context menu listed.
    std::string LastMenu() const { return ReadBytes(process_.Folder() / "menu.txt"); }

    std::string Log() const { return process_.Log(); }

private:
    static void WriteScript(const std::filesystem::path& file, const std::string& body) {
        std::ofstream(file) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    ServerProcess process_;
};

}  // namespace testsupport
