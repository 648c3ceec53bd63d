// The parsing rules of proxy discovery: the "ProxyServer" list, the script's
// answer and the closing direct entry, as tables of cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/CandidateText.h"
#include "transport/ProxyConfig.h"

namespace {

struct ParseCase {
    const char* input;
    const char* expected;
    const char* why;
};

std::string ServerList(std::string_view list) {
    std::vector<ProxyEntry> candidates;
    ProxyConfig::ParseServerListText(list, candidates);
    return CandidateText(candidates);
}

std::string ScriptAnswer(std::string_view answer) {
    std::vector<ProxyEntry> candidates;
    ProxyConfig::ParseScriptAnswer(answer, candidates);
    return CandidateText(candidates);
}

TEST(ProxyParsingTest, ServerListPieces) {
    const ParseCase cases[] = {
        {"http=10.0.0.5:8080;https=10.0.0.5:8443;socks=10.0.0.6:1080",
         "HTTP 10.0.0.5:8080, SOCKS4 10.0.0.6:1080", "https= does not apply; socks= is SOCKS4"},
        {"10.0.0.5:3128", "HTTP 10.0.0.5:3128", "a piece without protocol is an HTTP proxy"},
        {"proxyhost:3128", "HTTP proxyhost:3128", "also when it is named by host name"},
        {"ftp=10.0.0.1:21;https=a:1;gopher=b:2", "", "other protocols are skipped"},
        {"http=host", "", "no port: no entry"},
        {"http=host:", "", "nothing after the colon"},
        {"http=:80", "", "nothing before the colon"},
        {"socks=", "", "socks without a value"},
        {"http=host:0", "HTTP host:0", "port 0 stays 0"},
        {"http=host:abc", "HTTP host:0", "a port that is not a number is 0"},
        {"http=host:80x", "HTTP host:0", "trailing text makes it no number"},
        {"http=host:65536", "HTTP host:0", "beyond 16 bits"},
        {"http=host:99999999999999999999999", "HTTP host:0", "overflow"},
        {"http=host:-1", "HTTP host:0", "negative"},
        {"http=host:65535", "HTTP host:65535", "the largest port"},
        {"http=a::80", "HTTP a:0", "the first colon splits"},
        {";;http=a:1;;;socks=b:2;", "HTTP a:1, SOCKS4 b:2", "empty pieces are skipped"},
        {"http=a:1; socks=b:2", "HTTP a:1, SOCKS4 b:2", "spaces after a separator"},
        {"", "", "empty list"},
        {"a", "", "a single character"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ServerList(row.input), row.expected) << row.input << " (" << row.why << ")";
    }
}

TEST(ProxyParsingTest, ScriptAnswerPieces) {
    const ParseCase cases[] = {
        {"PROXY a:80; SOCKS b:1080; DIRECT", "HTTP a:80, SOCKS4 b:1080, DIRECT", "the three kinds"},
        {"PROXY a:80; c:81", "HTTP a:80, HTTP c:81", "a bare piece takes the type before it"},
        {"SOCKS b:1080; c:81", "SOCKS4 b:1080, SOCKS4 c:81", "also after SOCKS"},
        {"c:81", "HTTP c:81", "HTTP when nothing came before"},
        {"DIRECT", "DIRECT", "direct alone"},
        {"DIRECT; PROXY a:80", "DIRECT, HTTP a:80", "the script may put direct first"},
        {"  PROXY   a:80  ;  DIRECT  ", "HTTP a:80, DIRECT", "spaces around pieces and values"},
        {"PROXY a:80;;;DIRECT", "HTTP a:80, DIRECT", "empty pieces"},
        {"PROXY a", "", "no port"},
        {"PROXY ", "", "a keyword without a value"},
        {"PROXY a:0", "HTTP a:0", "port 0"},
        {"PROXY a:port", "HTTP a:0", "a port that is not a number"},
        {"SOCKS5 s:1080; HTTP h:8080; SOCKS4 t:1081", "SOCKS5 s:1080, HTTP h:8080, SOCKS4 t:1081",
         "the newer keywords"},
        {"", "", "an empty answer"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ScriptAnswer(row.input), row.expected) << row.input << " (" << row.why << ")";
    }
}

// Values with user info or an IPv6 address are read as proxy addresses, in
// the list and in a script's answer alike.
TEST(ProxyParsingTest, AddressesWithCredentialsAndIpv6) {
    const ParseCase listCases[] = {
        {"http=alice:secret@10.0.0.5:3128", "HTTP alice:secret@10.0.0.5:3128", "user info"},
        {"http=http://alice:p%40ss%3Bw@proxy:3128;socks=bob:pw@s:1080",
         "HTTP alice:p@ss;w@proxy:3128, SOCKS4 bob:pw@s:1080",
         "percent-decoded, a scheme before it"},
        {"http=[2001:db8::1]:3128;socks=[::1]:1080", "HTTP [2001:db8::1]:3128, SOCKS4 [::1]:1080",
         "IPv6 in brackets"},
        {"[2001:db8::1]:3128", "HTTP [2001:db8::1]:3128", "a bare IPv6 piece"},
        {"http=alice:secret@proxy", "", "no port: no entry, as for a plain value"},
        {"http=[2001:db8::1]", "", "IPv6 without a port"},
        {"http=[2001:db8::1]:99999;http=a:1", "HTTP a:1", "a port that does not parse"},
        {"http=alice:secret@:3128", "", "no host"},
        {"http= alice:secret@proxy:3128 ", "HTTP alice:secret@proxy:3128", "spaces around"},
    };
    for (const auto& row : listCases) {
        EXPECT_EQ(ServerList(row.input), row.expected) << row.input << " (" << row.why << ")";
    }
    const ParseCase answerCases[] = {
        {"PROXY [2001:db8::1]:3128; DIRECT", "HTTP [2001:db8::1]:3128, DIRECT", "IPv6"},
        {"SOCKS u:p@[::1]:1080", "SOCKS4 u:p@[::1]:1080", "IPv6 with user info"},
    };
    for (const auto& row : answerCases) {
        EXPECT_EQ(ScriptAnswer(row.input), row.expected) << row.input << " (" << row.why << ")";
    }
}

TEST(ProxyParsingTest, LongInputsAreParsedWhole) {
    // A list longer than any fixed copy area: the pieces at its end count
    // as much as the first ones, and none is cut short.
    std::string list;
    std::string expected;
    for (int i = 1; i <= 60; ++i) {
        const std::string address = "10.0.0." + std::to_string(i) + ":8080";
        list += "http=" + address + ";";
        expected += (i > 1 ? ", HTTP " : "HTTP ") + address;
    }
    ASSERT_GT(list.size(), 1023U);
    EXPECT_EQ(ServerList(list), expected);

    std::string answer;
    expected.clear();
    for (int i = 1; i <= 60; ++i) {
        const std::string address = "proxy" + std::to_string(i) + ".example:3128";
        answer += "PROXY " + address + "; ";
        expected += (i > 1 ? ", HTTP " : "HTTP ") + address;
    }
    ASSERT_GT(answer.size(), 1023U);
    EXPECT_EQ(ScriptAnswer(answer), expected);

    const std::string longHost(2000, 'h');
    EXPECT_EQ(ServerList("http=" + longHost + ":1"), "HTTP " + longHost + ":1");
}

TEST(ProxyParsingTest, AppendDirectAddsOneDirectEntryAtMost) {
    const ParseCase cases[] = {
        {"", "DIRECT", "an empty list gets the direct entry"},
        {"PROXY a:80", "HTTP a:80, DIRECT", "appended at the end"},
        {"DIRECT; PROXY a:80", "DIRECT, HTTP a:80", "not a second time"},
        {"PROXY a:80; DIRECT", "HTTP a:80, DIRECT", "not a second time at the end either"},
    };
    for (const auto& row : cases) {
        std::vector<ProxyEntry> candidates;
        ProxyConfig::ParseScriptAnswer(row.input, candidates);
        ProxyConfig::AppendDirect(candidates);
        EXPECT_EQ(CandidateText(candidates), row.expected) << row.input << " (" << row.why << ")";
    }
}

}  // namespace
