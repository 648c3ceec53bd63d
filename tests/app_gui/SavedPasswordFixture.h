#pragma once

// Starts of the console, one after another, that sign in to the development
// relay through the real sign-in dialog, with the saved password kept in a
// keyring store (tests/support/with-keyring.sh gives the session bus its
// keyring, or none) or in the registry.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/CConsoleApp.h"
#include "app/CSignInDlg.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/KeyringSecretStore.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "support/ModalDriver.h"
#include "support/RecordingConsole.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

class SavedPasswordFixture : public ::testing::Test {
protected:
    // The account's password, and its Windows-1252 bytes as they go to the
    // relay and into the keyring.
    static constexpr const char* kPassword = "Pässwort1";
    static constexpr const char* kPasswordBytes = "P\xE4sswort1";

    // What the sign-in dialog of one start offered, before the test's hand
    // typed anything.
    struct Offered {
        QString id;
        QString password;
        bool savePassword = false;
    };

    class NoWindows final : public WindowSystem {
    public:
        std::vector<TopLevelWindow> TopLevelWindows() override { return {}; }
        bool SetWindowTitle(WindowHandle, std::string_view) override { return false; }
        bool RequestClose(WindowHandle) override { return false; }
    };

    static void SetUpTestSuite() {
        const char* folder = std::getenv("CONSOLE_BIN_DIR");
        ASSERT_TRUE(Resources().Load(std::filesystem::path(folder != nullptr ? folder : ".") /
                                     "ConsoleRes.dll"));
    }

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus of the test's own (tests/support/with-keyring.sh)";
        }
        std::string error;
        ASSERT_TRUE(ParseRelayConfig(
            R"({"accounts": [{"id": "sup", "password": "Pässwort1", "confirmedId": "sup"},
                             {"id": "sup2", "password": "Pässwort1", "confirmedId": "sup2"}]})",
            config_, error))
            << error;
        log_.SetQuiet(true);
        relay_ = std::make_unique<RelayServer>(config_, log_);
        RelayOptions options;
        options.port = 0;
        ASSERT_TRUE(relay_->Start(options, error)) << error;
    }
    void TearDown() override { ModalRun::ClearQuit(); }

    // One start of the console up to a successful sign-in. Each sign-in
    // dialog it shows is handed to the next of `hands`, which types and
    // confirms; a refused attempt's message is answered with OK.
    std::vector<Offered> Start(const std::vector<std::function<void(CSignInDlg&)>>& hands) {
        RecordingExit exit;
        CConsoleApp app(exit, registry_, std::make_unique<NoWindows>());
        app.SetSecretStore(&keyring_);
        app.Client().SetServerOverride("127.0.0.1", relay_->Port());
        std::vector<Offered> offered;
        std::function<void(std::size_t)> next = [&](std::size_t i) {
            if (i == hands.size()) {
                return;
            }
            OnNextModal<CSignInDlg>([&, i](CSignInDlg& dialog) {
                offered.push_back({Box(dialog, CSignInDlg::kIdBox)->text(),
                                   Box(dialog, CSignInDlg::kPasswordBox)->text(),
                                   Check(dialog, CSignInDlg::kSavePasswordBox)->isChecked()});
                next(i + 1);
                hands[i](dialog);
            });
        };
        next(0);
        ScopedMessageBoxAnswers answers(
            std::vector<QMessageBox::StandardButton>(hands.size(), QMessageBox::Ok));
        EXPECT_TRUE(app.RunSignInLoop());
        EXPECT_EQ(answers.Shown().size(), hands.size() - 1);  // one message per refusal
        app.Client().Close();
        return offered;
    }

    // A hand that types the ID and `password` (when given), sets "Remember
    // my password" and confirms.
    static std::function<void(CSignInDlg&)> Type(std::optional<QString> password, bool savePassword,
                                                 const QString& id = QStringLiteral("sup")) {
        return [password, savePassword, id](CSignInDlg& dialog) {
            Box(dialog, CSignInDlg::kIdBox)->setText(id);
            if (password) {
                Box(dialog, CSignInDlg::kPasswordBox)->setText(*password);
            }
            Check(dialog, CSignInDlg::kSaveIdBox)->setChecked(true);
            Check(dialog, CSignInDlg::kSavePasswordBox)->setChecked(savePassword);
            QTest::mouseClick(FindControl<QPushButton>(&dialog, CSignInDlg::kSignInButton),
                              Qt::LeftButton);
        };
    }

    // The registry's values under the credentials key; nothing when missing.
    std::optional<std::string> RegistryValue(const char* name) {
        RegistryKey key;
        if (registry_.OpenKey(HKEY_LOCAL_MACHINE, SavedCredentials::kWriteKey, REGISTRY_READ,
                              key) != REGISTRY_OK) {
            return std::nullopt;
        }
        std::array<char, 64> buffer{};
        std::uint32_t size = buffer.size() - 1;
        if (key.QueryValue(name, nullptr, buffer.data(), &size) != REGISTRY_OK) {
            return std::nullopt;
        }
        return std::string(buffer.data(), size);
    }
    // What the keyring holds for `id`, read with a store of the test's own.
    std::optional<std::string> InKeyring(const std::string& id) {
        std::string secret;
        if (KeyringSecretStore("Tandemio Console", std::chrono::seconds(20)).Read(id, secret) !=
            SecretStore::Result::Ok) {
            return std::nullopt;
        }
        return secret;
    }

    static QLineEdit* Box(CSignInDlg& dialog, int id) {
        return FindControl<QLineEdit>(&dialog, id);
    }
    static QCheckBox* Check(CSignInDlg& dialog, int id) {
        return FindControl<QCheckBox>(&dialog, id);
    }

    ScratchFolder folder_;
    Registry registry_{folder_.Path() / "registry.sqlite"};
    KeyringSecretStore keyring_{"Tandemio Console", std::chrono::seconds(20)};
    RelayConfig config_;
    RelayLog log_;
    std::unique_ptr<RelayServer> relay_;
};
