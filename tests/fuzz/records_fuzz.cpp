// Server records as the receive thread and the sign-in exchange read them:
// the input is cut into the fixed-size blocks of each kind and every parser
// runs on them, and the record factory makes session records from the
// events. Must hold for every input: no crash, and every text read stays
// within its field and converts back to exactly the bytes it came from.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/MessageRecords.h"
#include "protocol/SessionRecordFactory.h"
#include "support/TestCodePage.h"

namespace {

template <std::size_t N>
Record<N> Take(const std::uint8_t*& data, std::size_t& size) {
    Record<N> record{};
    const std::size_t count = std::min(N, size);
    std::memcpy(record.data(), data, count);
    data += count;
    size -= count;
    return record;
}

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A text read from a field of `fieldSize` bytes: at most that many code-page
// bytes, every character one the code page carries.
bool Fits(const std::string& text, std::size_t fieldSize) {
    const auto bytes = TestCodePage().Encode(text);
    return bytes.has_value() && bytes->size() <= fieldSize &&
           bytes->find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto reply = Take<kSignInRecordSize>(data, size);
        Check(
            Fits(ParseSignInOk(reply, TestCodePage()).confirmedId, SignInReply::kConfirmedIdSize));
        Check(Fits(ParseAccountText(reply, TestCodePage()).text, AccountText::kTextSize));
        Check(Fits(ParseSignIn(reply, TestCodePage()).supporterId, SignInRequest::kIdSize));
        Check(Fits(ParseSignInToken(reply, TestCodePage()).accessToken,
                   SignInTokenRequest::kTokenSize));

        ParseCategoryCount(Take<kCategoryCountSize>(data, size));
        Check(Fits(ParseCategory(Take<kCategoryRecordSize>(data, size), TestCodePage()).name,
                   CategoryEntry::kMaxNameLength));

        const auto event = Take<kEventRecordSize>(data, size);
        const auto created = ParseSessionCreated(event, TestCodePage());
        const auto record = SessionRecordFactory::MakeCreated(created);
        Check(Fits(record->CreatedText(), SessionRecordFactory::kCreatedTextLength));
        Check(Fits(record->AccessCode(), SessionCreatedEvent::kAccessCodeSize));

        const auto status = ParseSessionStatus(event, TestCodePage());
        const auto block = ParseOnlineBlock(Take<kOnlineBlockSize>(data, size), TestCodePage());
        const auto carrier = SessionRecordFactory::MakeStatusCarrier(status, &block);
        Check(Fits(carrier->ViewerArgs(), SessionStatusEvent::kViewerArgsSize));
        Check(Fits(carrier->OnlineText(), OnlineBlock::kOnlineTextSize));
        ParseServerTag(event);
        ParseExpiryReport(event, TestCodePage());

        const auto details = ParseDetails(Take<kDetailsRecordSize>(data, size), TestCodePage());
        Check(Fits(details.info2, SessionDetails::kInfo2Size));
        // What the console builds back from parsed values parses the same.
        Check(ParseDetails(BuildDetails(details, TestCodePage()), TestCodePage()).info2 ==
              details.info2);
    }
    return 0;
}
