// Which addresses automatic discovery asks, in which order: each search
// domain before its parents, never a public suffix's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/WpadDiscovery.h"

namespace {

// Joins the addresses ScriptUrls returns, in its order, with single spaces and no trailing space,
// so one string comparison checks both which addresses come and their order; an empty result gives
// "", which the last two rows expect.
std::string Urls(const std::vector<std::string>& domains) {
    std::string text;
    for (const auto& url : WpadDiscovery::ScriptUrls(domains)) {
        text += (text.empty() ? "" : " ") + url;
    }
    return text;
}

// Each row gives the search domains, the whole expected address list and the reason printed on a
// mismatch; e.g. "dept.corp.example.com" walks up label by label to three addresses and stops
// before com, a public suffix, while "sales.example.co.uk" stops before co.uk.
TEST(WpadDiscoveryTest, ScriptUrls) {
    const struct {
        std::vector<std::string> domains;
        const char* expected;
        const char* why;
    } cases[] = {
        {{"dept.corp.example.com"},
         "http://wpad.dept.corp.example.com/wpad.dat http://wpad.corp.example.com/wpad.dat "
         "http://wpad.example.com/wpad.dat",
         "the most specific first, never wpad.com"},
        {{"sales.example.co.uk"},
         "http://wpad.sales.example.co.uk/wpad.dat http://wpad.example.co.uk/wpad.dat",
         "never wpad.co.uk"},
        {{"dept.corp.test", "corp.test"},
         "http://wpad.dept.corp.test/wpad.dat http://wpad.corp.test/wpad.dat",
         "a domain asked once"},
        {{"lan"}, "http://wpad.lan/wpad.dat", "a configured single label is asked itself"},
        {{"Corp.Example.COM."},
         "http://wpad.corp.example.com/wpad.dat http://wpad.example.com/wpad.dat",
         "case and the root's dot"},
        {{"bad/domain", "", ".", "a b"}, "", "not host names"},
        {{}, "", "no search domains"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Urls(row.domains), row.expected) << row.why;
    }
}

}  // namespace
