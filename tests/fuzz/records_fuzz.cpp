// Server records as the receive thread and the sign-in exchange read them:
// the input is cut into the fixed-size blocks of each kind and every parser
// runs on them, and the record factory makes session records from the
// events. Must hold for every input: no crash, and every text read stays
// within its field.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto reply = Take<kSignInRecordSize>(data, size);
        Check(ParseSignInOk(reply, TestCodePage()).confirmedId.size() <=
              SignInReply::kConfirmedIdSize);
        Check(ParseAccountText(reply, TestCodePage()).text.size() <= AccountText::kTextSize);
        Check(ParseSignIn(reply, TestCodePage()).supporterId.size() <= SignInRequest::kIdSize);
        Check(ParseSignInToken(reply, TestCodePage()).accessToken.size() <=
              SignInTokenRequest::kTokenSize);

        ParseCategoryCount(Take<kCategoryCountSize>(data, size));
        Check(ParseCategory(Take<kCategoryRecordSize>(data, size), TestCodePage()).name.size() <=
              CategoryEntry::kMaxNameLength);

        const auto event = Take<kEventRecordSize>(data, size);
        const auto created = ParseSessionCreated(event, TestCodePage());
        const auto record = SessionRecordFactory::MakeCreated(created);
        Check(record->CreatedText().size() <= SessionRecordFactory::kCreatedTextLength);
        Check(record->AccessCode().size() <= SessionCreatedEvent::kAccessCodeSize);

        const auto status = ParseSessionStatus(event, TestCodePage());
        const auto block = ParseOnlineBlock(Take<kOnlineBlockSize>(data, size), TestCodePage());
        const auto carrier = SessionRecordFactory::MakeStatusCarrier(status, &block);
        Check(carrier->ViewerArgs().size() <= SessionStatusEvent::kViewerArgsSize);
        Check(carrier->OnlineText().size() <= OnlineBlock::kOnlineTextSize);
        ParseServerTag(event);
        ParseExpiryReport(event, TestCodePage());

        const auto details = ParseDetails(Take<kDetailsRecordSize>(data, size), TestCodePage());
        Check(details.info2.size() <= SessionDetails::kInfo2Size);
        // What the console builds back from parsed values parses the same.
        Check(ParseDetails(BuildDetails(details, TestCodePage()), TestCodePage()).info2 ==
              details.info2);
    }
    return 0;
}
