// The script download: http and file addresses, and every way it can fail,
// each leaving no file behind.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/CancelSignal.h"
#include "proxy/Environment.h"
#include "proxy/LoopbackHttpServer.h"
#include "proxy/ScriptFile.h"
#include "support/ScratchFolder.h"
#include "transport/ScriptDownload.h"

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Temporary files go to a folder of the test's own, so that strays show.
class ScriptDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary_ = folder_.Path() / "tmp";
        std::filesystem::create_directory(temporary_);
        SetVariable("TMPDIR", temporary_);
    }
    void TearDown() override { UnsetVariable("TMPDIR"); }

    bool TemporaryFolderIsEmpty() const { return std::filesystem::is_empty(temporary_); }

    ScratchFolder folder_;
    std::filesystem::path temporary_;
    const std::string script_ = ScriptAnswering("PROXY a:80; DIRECT");
};

TEST_F(ScriptDownloadTest, HttpDownloadLandsInAUniquePrefixedFile) {
    LoopbackHttpServer server(LoopbackHttpServer::Response(200, script_));
    ASSERT_TRUE(server.IsListening());
    const auto first = ScriptDownload().DownloadToTemporaryFile(server.Url("/proxy.pac"), "Plimex");
    const auto second =
        ScriptDownload().DownloadToTemporaryFile(server.Url("/proxy.pac"), "Plimex");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), temporary_);
    EXPECT_EQ(first.filename().string().substr(0, 3), "Pli");
    EXPECT_EQ(ReadFile(first), script_);
    EXPECT_EQ(ReadFile(second), script_);
}

TEST_F(ScriptDownloadTest, FileAddressIsCopied) {
    const auto source = WriteTextFile(folder_.Path(), "proxy.pac", script_);
    const auto file = ScriptDownload().DownloadToTemporaryFile("file://" + source.string(), "Pli");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(ReadFile(file), script_);
}

TEST_F(ScriptDownloadTest, FailuresLeaveNoFile) {
    LoopbackHttpServer missing(LoopbackHttpServer::Response(404, "not here"));
    LoopbackHttpServer empty(LoopbackHttpServer::Response(200, ""));
    LoopbackHttpServer huge(
        LoopbackHttpServer::Response(200, std::string(ScriptDownload::kMaxScriptSize + 1, 'x')));
    LoopbackHttpServer toFile(LoopbackHttpServer::Response(
        302, "", "Location: file://" + (folder_.Path() / "secret").string() + "\r\n"));
    WriteTextFile(folder_.Path(), "secret", script_);
    std::string closedPort;
    {
        LoopbackHttpServer gone(LoopbackHttpServer::Response(200, script_));
        closedPort = gone.Url("/proxy.pac");
    }
    const struct {
        std::string url;
        const char* why;
    } cases[] = {
        {missing.Url("/proxy.pac"), "HTTP error status"},
        {empty.Url("/proxy.pac"), "empty body"},
        {huge.Url("/proxy.pac"), "body beyond the size limit"},
        {toFile.Url("/proxy.pac"), "redirect to a file address"},
        {closedPort, "nobody listening"},
        {"file://" + (folder_.Path() / "missing.pac").string(), "missing file"},
        {"ftp://127.0.0.1/proxy.pac", "scheme not allowed"},
        {"not a url", "not an address"},
        {"", "empty address"},
    };
    for (const auto& row : cases) {
        EXPECT_TRUE(ScriptDownload().DownloadToTemporaryFile(row.url, "Plimex").empty()) << row.why;
        EXPECT_TRUE(TemporaryFolderIsEmpty()) << row.why;
    }
}

TEST_F(ScriptDownloadTest, SilentServerIsGivenUpAtTheTimeLimit) {
    LoopbackHttpServer silent("");
    const auto limit = 500ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(ScriptDownload(limit).DownloadToTemporaryFile(silent.Url("/p.pac"), "Pli").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit + 2s);
    EXPECT_EQ(silent.RequestCount(), 1);
    EXPECT_TRUE(TemporaryFolderIsEmpty());
}

TEST_F(ScriptDownloadTest, EnvironmentProxyIsNotUsed) {
    // The script is fetched directly even when the environment names a proxy.
    LoopbackHttpServer server(LoopbackHttpServer::Response(200, script_));
    LoopbackHttpServer proxy(LoopbackHttpServer::Response(200, "wrong"));
    SetVariable("http_proxy", proxy.Url(""));
    const auto file = ScriptDownload().DownloadToTemporaryFile(server.Url("/proxy.pac"), "Pli");
    UnsetVariable("http_proxy");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(ReadFile(file), script_);
    EXPECT_EQ(proxy.RequestCount(), 0);
}

// A cancel ends a download that hangs at once: the client hangs up while the
// server still holds the request, and no file is left.
TEST_F(ScriptDownloadTest, CancelAbortsAHangingDownload) {
    LoopbackHttpServer server("");
    ASSERT_TRUE(server.IsListening());
    CancelSignal cancel;
    auto download = std::async(std::launch::async, [&] {
        return ScriptDownload(60s, &cancel)
            .DownloadToTemporaryFile(server.Url("/proxy.pac"), "Plimex");
    });
    for (int i = 0; i < 500 && server.RequestCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.RequestCount(), 1);
    cancel.Raise();
    EXPECT_TRUE(download.get().empty());
    EXPECT_TRUE(TemporaryFolderIsEmpty());
    for (int i = 0; i < 500 && server.ClientHangUps() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.ClientHangUps(), 1) << "the server gave up first: the cancel was not heard";
    // A download asked for after the cancel does not start.
    EXPECT_TRUE(ScriptDownload(60s, &cancel)
                    .DownloadToTemporaryFile(server.Url("/proxy.pac"), "Plimex")
                    .empty());
    EXPECT_EQ(server.RequestCount(), 1);
}

}  // namespace
