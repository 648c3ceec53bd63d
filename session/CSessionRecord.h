#pragma once

#include <cstdint>
#include <string>

class CSessionList;

// One session entry (an access code or a named session) with what the server
// reported about its customer. Texts are UTF-8 and kept whole; the wire (in
// its code page) and the form limit them where they are written. A new
// record has every text empty and every number 0.
//
// A record in a list tells its list when its id, code or state changes, so
// the list's indexes and counts stay true whoever changes them.
class CSessionRecord {
public:
    CSessionRecord() = default;
    CSessionRecord(const CSessionRecord&) = delete;
    CSessionRecord& operator=(const CSessionRecord&) = delete;

    // Status texts shown for `state`; fixed texts of the program.
    static constexpr const char* kStatusOffline = "Offline";
    static constexpr const char* kStatusOnline = "Online";
    static constexpr const char* kStatusConnected = "Connected";
    static constexpr const char* kStatusExpired = "Expired";

    enum State : std::int32_t { Offline = 0, Online = 1, Connected = 2, Expired = 3 };

    // "Offline", "Online", "Connected", "Expired", or empty for any other state.
    static const char* StatusText(std::int32_t state);

    const std::string& CreatedText() const { return createdText_; }
    void SetCreatedText(std::string text) { createdText_ = std::move(text); }
    std::int32_t ServerTag() const { return serverTag_; }
    void SetServerTag(std::int32_t value) { serverTag_ = value; }
    const std::string& ViewerArgs() const { return viewerArgs_; }
    void SetViewerArgs(std::string text) { viewerArgs_ = std::move(text); }
    // The list's chaining; no other meaning. Owned by the list, not the record.
    CSessionRecord* Next() const { return next_; }
    void SetNext(CSessionRecord* record) { next_ = record; }
    const std::string& Memo() const { return memo_; }
    void SetMemo(std::string text) { memo_ = std::move(text); }
    const std::string& OnlineText() const { return onlineText_; }
    void SetOnlineText(std::string text) { onlineText_ = std::move(text); }
    const std::string& PeerText() const { return peerText_; }
    void SetPeerText(std::string text) { peerText_ = std::move(text); }
    const std::string& Info2() const { return info2_; }
    void SetInfo2(std::string text) { info2_ = std::move(text); }
    const std::string& Info3() const { return info3_; }
    void SetInfo3(std::string text) { info3_ = std::move(text); }
    const std::string& Info1() const { return info1_; }
    void SetInfo1(std::string text) { info1_ = std::move(text); }
    const std::string& ExpiredText() const { return expiredText_; }
    void SetExpiredText(std::string text) { expiredText_ = std::move(text); }
    const std::string& Category() const { return category_; }
    void SetCategory(std::string text) { category_ = std::move(text); }
    const std::string& AccessCode() const { return accessCode_; }
    void SetAccessCode(std::string text);
    std::int16_t Choice() const { return choice_; }
    void SetChoice(std::int16_t value) { choice_ = value; }
    std::int32_t State() const { return state_; }
    void SetState(std::int32_t value);
    std::int32_t Id() const { return id_; }
    void SetId(std::int32_t value);
    std::int32_t Number() const { return number_; }
    void SetNumber(std::int32_t value) { number_ = value; }

    // Where the record stands in its list: later appends have larger
    // numbers. 0 for a record that is in no list.
    std::uint64_t Sequence() const { return sequence_; }

private:
    friend class CSessionList;

    std::string createdText_;
    std::int32_t serverTag_ = 0;
    std::string viewerArgs_;
    CSessionRecord* next_ = nullptr;
    std::string memo_;
    std::string onlineText_;
    std::string peerText_;
    std::string info2_;
    std::string info3_;
    std::string info1_;
    std::string expiredText_;
    std::string category_;
    std::string accessCode_;
    std::int16_t choice_ = 0;
    std::int32_t state_ = 0;
    std::int32_t id_ = 0;
    std::int32_t number_ = 0;

    // Kept by the list that owns the record.
    CSessionList* owner_ = nullptr;
    CSessionRecord* previous_ = nullptr;
    std::uint64_t sequence_ = 0;
};
