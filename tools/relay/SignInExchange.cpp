/*
 * Drives the relay's side of a console sign-in as a fixed sequence of blocking receives and sends
 * over the channel, each record having a fixed size set by its step. Receive and Send wrap every
 * step: a failed read or send, or an unexpected code, records a reason through Fail, and Run then
 * returns null at once. Authentication finds the account by ID and password or by token. A
 * refusal, or a confirmation that does not match, sends kSignInRefused before returning. On
 * success the account text and categories are sent, and the console's ready record ends the
 * exchange.
 */
#include "tools/relay/SignInExchange.h"

#include "transport/SecureChannel.h"

template <std::size_t N>
bool SignInExchange::Receive(Record<N>& record, MessageCode expected, const char* what) {
    // The record is cleared first so that no bytes from an earlier use remain in it.
    record = {};
    if (!channel_.ReceiveBlock(record.data(), record.size(), false, false)) {
        return Fail(std::string("connection ended before ") + what);
    }
    // An expected code of 0 accepts any code, for steps where the caller checks the code itself.
    if (expected != 0 && RecordCode(record) != expected) {
        return Fail(std::string("expected ") + what + ", got code " +
                    std::to_string(RecordCode(record)));
    }
    return true;
}

template <std::size_t N>
bool SignInExchange::Send(const Record<N>& record, const char* what) {
    if (!channel_.SendBlock(record.data(), record.size(), false)) {
        return Fail(std::string("connection ended while sending ") + what);
    }
    return true;
}

bool SignInExchange::Fail(std::string reason) {
    // Only the first reason is kept, so a later failure in the same exchange does not overwrite
    // the one that ended it.
    if (failure_.empty()) {
        failure_ = std::move(reason);
    }
    return false;
}

bool SignInExchange::Refuse(std::string reason) {
    // The refusal is sent before the reason is stored. The reason then replaces anything Send
    // recorded if the refusal could not be sent.
    Send(BuildCodeRecord<kSignInRecordSize>(static_cast<MessageCode>(kSignInRefused)),
         "the refusal");
    failure_ = std::move(reason);  // the refusal's own outcome matters less
    return false;
}

const RelayAccount* SignInExchange::Authenticate(const Record<kSignInRecordSize>& request) {
    if (RecordCode(request) == MSG_SIGN_IN) {
        const SignInRequest signIn = ParseSignIn(request, config_.codePage);
        requestedId_ = signIn.supporterId;
        // requestedId_ is set only for a password sign-in, so a token sign-in leaves it empty.
        return config_.FindByPassword(signIn.supporterId, signIn.password);
    }
    // Any other code is read as a token request. Run has already narrowed the code to these two.
    return config_.FindByToken(ParseSignInToken(request, config_.codePage).accessToken);
}

const RelayAccount* SignInExchange::Run() {
    Record<kCodeRecordSize> hello{};
    if (!Receive(hello, MSG_HELLO, "MSG_HELLO") ||
        !Send(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO_OK), "MSG_HELLO_OK")) {
        return nullptr;
    }

    Record<kSignInRecordSize> request{};
    // Code 0 here accepts either request code; the check follows below.
    if (!Receive(request, static_cast<MessageCode>(0), "a sign-in request")) {
        return nullptr;
    }
    const std::int16_t code = RecordCode(request);
    if (code != MSG_SIGN_IN && code != MSG_SIGN_IN_TOKEN) {
        Fail("expected a sign-in request, got code " + std::to_string(code));
        return nullptr;
    }
    const RelayAccount* account = Authenticate(request);
    if (account == nullptr) {
        Refuse(code == MSG_SIGN_IN ? "unknown ID or wrong password for \"" + requestedId_ + "\""
                                   : std::string("unknown access token"));
        return nullptr;
    }

    if (account->confirmKind != 0) {
        // confirmKind holds the question's message code. MSG_CONFIRM_A expects MSG_CONFIRMED_A
        // back, and any other kind expects MSG_CONFIRMED_B.
        const auto question = static_cast<MessageCode>(account->confirmKind);
        const auto confirmed = question == MSG_CONFIRM_A ? MSG_CONFIRMED_A : MSG_CONFIRMED_B;
        Record<kSignInRecordSize> answer{};
        if (!Send(BuildCodeRecord<kSignInRecordSize>(question), "the confirmation question") ||
            !Receive(answer, static_cast<MessageCode>(0), "the confirmation")) {
            return nullptr;
        }
        // The confirmation repeats the request with only its code changed.
        if (answer != BuildConfirmed(request, confirmed)) {
            Refuse("the confirmation is not the request confirmed (code " +
                   std::to_string(RecordCode(answer)) + ")");
            return nullptr;
        }
    }

    if (!Send(BuildSignInOk({account->confirmedId, account->namedSessionMode}, config_.codePage),
              "MSG_SIGN_IN_OK")) {
        return nullptr;
    }

    Record<kCodeRecordSize> query{};
    // Each query record is checked only for its code, and the same buffer is reused for both
    // queries.
    if (!Receive(query, MSG_ACCOUNT_TEXT_QUERY, "MSG_ACCOUNT_TEXT_QUERY") ||
        !Send(BuildAccountText({account->accountText}, config_.codePage), "MSG_ACCOUNT_TEXT") ||
        !Receive(query, MSG_CATEGORY_COUNT_QUERY, "MSG_CATEGORY_COUNT_QUERY") ||
        !Send(BuildCategoryCount({static_cast<std::int32_t>(account->categories.size())}),
              "MSG_CATEGORY_COUNT")) {
        return nullptr;
    }
    Record<kCategoryRecordSize> categoryRequest{};
    // One MSG_CATEGORY record from the console is answered with every category in order. With zero
    // categories nothing is sent, and the exchange waits straight away for MSG_CONSOLE_READY.
    if (!Receive(categoryRequest, MSG_CATEGORY, "MSG_CATEGORY")) {
        return nullptr;
    }
    for (const CategoryEntry& category : account->categories) {
        if (!Send(BuildCategory(category, config_.codePage), "MSG_CATEGORY")) {
            return nullptr;
        }
    }
    Record<kEventRecordSize> ready{};
    // The account is returned only after the console's ready record, so a sign-in that ends
    // earlier never counts as a success.
    if (!Receive(ready, MSG_CONSOLE_READY, "MSG_CONSOLE_READY")) {
        return nullptr;
    }
    return account;
}
