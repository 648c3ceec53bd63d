#pragma once

#include <string>
#include <vector>

#include "support/ScriptedRelay.h"
#include "support/TestCodePage.h"

// The relay's side of the sign-in exchange, for scripted relays in tests and
// benchmarks. Each step returns false as soon as the console's record is not
// the expected one or the connection fails.
namespace relay_scripts {

using Connection = ScriptedRelay::Connection;

// Reads MSG_HELLO and answers `reply` (MSG_HELLO_OK unless a test wants
// another).
inline bool AnswerHello(Connection& c, MessageCode reply = MSG_HELLO_OK) {
    Record<kCodeRecordSize> hello{};
    return c.Receive(hello) && RecordCode(hello) == MSG_HELLO &&
           c.Send(BuildCodeRecord<kCodeRecordSize>(reply));
}

// After an accepted sign-in: the account text, the category count and
// list, and the console's MSG_CONSOLE_READY.
inline bool AnswerAfterSignIn(Connection& c, const std::string& account = "acct",
                              const std::vector<CategoryEntry>& categories = {}) {
    Record<kCodeRecordSize> query{};
    if (!c.Receive(query) || RecordCode(query) != MSG_ACCOUNT_TEXT_QUERY ||
        !c.Send(BuildAccountText({account}, TestCodePage()))) {
        return false;
    }
    if (!c.Receive(query) || RecordCode(query) != MSG_CATEGORY_COUNT_QUERY ||
        !c.Send(BuildCategoryCount({static_cast<std::int32_t>(categories.size())}))) {
        return false;
    }
    Record<kCategoryRecordSize> request{};
    if (!c.Receive(request) || RecordCode(request) != MSG_CATEGORY) {
        return false;
    }
    for (const auto& category : categories) {
        if (!c.Send(BuildCategory(category, TestCodePage()))) {
            return false;
        }
    }
    Record<kEventRecordSize> ready{};
    return c.Receive(ready) && RecordCode(ready) == MSG_CONSOLE_READY;
}

// The whole exchange, accepting any sign-in request with `reply`; the
// request the console sent is left in `request` when one is given.
inline bool AcceptSignIn(Connection& c, const SignInReply& reply = {"sup", 0},
                         const std::string& account = "acct",
                         const std::vector<CategoryEntry>& categories = {},
                         Record<kSignInRecordSize>* request = nullptr) {
    Record<kSignInRecordSize> received{};
    if (!AnswerHello(c) || !c.Receive(received) || !c.Send(BuildSignInOk(reply, TestCodePage()))) {
        return false;
    }
    if (request != nullptr) {
        *request = received;
    }
    return AnswerAfterSignIn(c, account, categories);
}

}  // namespace relay_scripts
