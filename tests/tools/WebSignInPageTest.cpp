/*
 * Exercises the relay's web sign-in page over real HTTP. The fixture parses the shared test
 * configuration into config_, starts a page on a free loopback port and points an httplib client
 * at it; each test then posts a form and checks the status code and body text. config_ is declared
 * before page_, so it is constructed before page_ is built from it. The tests cover a successful
 * sign-in, percent-decoding whatever the content type, UTF-8 round trips, HTML escaping of echoed
 * text and the body size limit.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "RelayTestSupport.h"
#include "tools/relay/WebSignInPage.h"

namespace {

class WebSignInPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ParseRelayConfig(relaytest::kTestConfig, config_, error)) << error;
        // Port 0 leaves the choice of port to the system; the client below connects to whatever
        // Port() reports afterwards.
        ASSERT_TRUE(page_.Start("127.0.0.1", 0, error)) << error;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", page_.Port());
        // Both timeouts are in seconds, so a page that never answers fails the test instead of
        // stalling the run.
        client_->set_connection_timeout(5);
        client_->set_read_timeout(5);
    }

    // Every post goes to the page's sign-in path; the content type defaults to a normal form and a
    // test can replace it.
    httplib::Result Post(const std::string& body,
                         const char* type = "application/x-www-form-urlencoded") {
        return client_->Post(std::string(WebSignInPage::kSignInPath), body, type);
    }

    RelayConfig config_;
    WebSignInPage page_{config_};
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebSignInPageTest, PostShowsWhoSignedIn) {
    const auto result = Post("userid=alice&pw=pw1");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find("Signed in as <b id=\"userid\">alice</b>"), std::string::npos)
        << result->body;
    // Alice's account text has an apostrophe, so finding the &#39; entity shows that configured
    // text is escaped before it goes into the HTML.
    EXPECT_NE(result->body.find("Alice&#39;s desk"), std::string::npos) << "escaped";
}

TEST_F(WebSignInPageTest, FormIsReadWithoutItsContentTypeAndDecoded) {
    // The console's POST may come without a form content type; values are
    // percent-decoded.
    const auto result = Post("userid=%61lice&pw=pw%31", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
}

TEST_F(WebSignInPageTest, NonAsciiCredentialsAreUtf8AsTheConsoleSendsThem) {
    // The console posts its UTF-8 texts percent-encoded; the page answers in
    // UTF-8 (the code page is the relay protocol's only).
    RelayConfig config;
    // A separate config and page are used because the shared test config has no non-ASCII account;
    // %C3%BC is ü and %E2%82%AC is € in UTF-8.
    std::string error;
    ASSERT_TRUE(ParseRelayConfig(
        R"({"accounts": [{"id": "Jürgen", "password": "Müller€", "accountText": "Bücherei"}]})",
        config, error))
        << error;
    WebSignInPage page(config);
    ASSERT_TRUE(page.Start("127.0.0.1", 0, error)) << error;
    httplib::Client client("127.0.0.1", page.Port());
    client.set_read_timeout(5);
    const auto result = client.Post(std::string(WebSignInPage::kSignInPath),
                                    "userid=J%C3%BCrgen&pw=M%C3%BCller%E2%82%AC",
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_NE(result->body.find("<b id=\"userid\">Jürgen</b> (Bücherei)"), std::string::npos)
        << result->body;
    EXPECT_NE(result->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);
}

TEST_F(WebSignInPageTest, RefusedSignInEchoesTheIdEscaped) {
    // The id decodes to <script>alert(1)</script> and the password is wrong, so the page refuses
    // with 403 and may echo the id only in escaped form.
    const auto result = Post("userid=%3Cscript%3Ealert(1)%3C%2Fscript%3E&pw=x");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(result->body.find("<script>"), std::string::npos) << result->body;
    EXPECT_NE(result->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos)
        << result->body;
}

TEST_F(WebSignInPageTest, OversizedBodyIsRefused) {
    // The password alone is kMaxBody bytes and the field names come on top of it, so the body is
    // just over the limit; 413 means the payload is too large.
    const auto result = Post("userid=alice&pw=" + std::string(WebSignInPage::kMaxBody, 'x'));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
}

TEST(EscapeHtmlTest, EscapesWhatHtmlGivesMeaning) {
    // Each of the five characters < > & " ' becomes its entity, and text that has none of them
    // passes unchanged.
    EXPECT_EQ(EscapeHtml("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
    EXPECT_EQ(EscapeHtml("plain text"), "plain text");
}

}  // namespace
