// Key material from the network and from settings as hexadecimal text: the
// session key and iv texts, a peer's public key text, and a wrapped session
// key unwrapped with a fixed private key. Input: byte 0 picks the path, the
// rest is the text.
//
// Must hold for every input: no crash, no exception out of the engine, and
// the key and iv texts always read back as 32 upper-case hex digits.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/CipherEngine.h"

namespace {

// A fixed RSA-1024 private key (exponent 17) as PKCS #8 hex, so that seeds
// can hold wrapped keys that really decrypt.
constexpr char kPrivateKeyText[] =
    "30820274020100300D06092A864886F70D01010105000482025E3082025A02010002818100B5EDE2"
    "2C72F3B545B34242DCC67B5EFFE2532BCA7C0D1F32576D4374E85D990645A86C98673055D7376470"
    "05FF59D6CD3127B270BD51392A8115FB755AA3748FE7E427ED6703AFD946EB1FF0FA2907ECB88FED"
    "D06FD4DA462915D186FADF7EDA1254B4137E5854EF00A9C0490D5659741EA013BB92AADFAD7C8FD2"
    "8D95C117170201110281802ACE8F91FCEE0C88DEE26A15D4594387808C0A4DC2D5E93905831EEE54"
    "CABA981063DD5109388CAB1C17A1E34B24328AA2277547B4131C8278B9E0D0518FDF3085ADDB1980"
    "758B643DBCD7D7BC2E3B010182E5441E0E90654583F447C640B3F1082218C49B025514098B64D95A"
    "1AACBD54BD5C7E9C3EBB3AB78DD9211D2EFE91024100DD4806CD6CB708D1D8D02B053E7C5637D94B"
    "F554E5B7AC9E20DF758178D785155B3FE9582F84669423A808D5FAC60B3D3EB3DA218D7E2B0A6ED6"
    "ACEF94022CE5024100D2793DF39859169D67B85F96DBE836F098D7AA1A0A5F47F9A0C58DD47774FD"
    "045483E177BC0A04C5B4714AD7539EF01237C7707FED2218E9819E4AD145B7304B02401A08794558"
    "1588912890F6009DF0829D289F86463924AAE56D47773C6891D36BEC9E1B73C95ADEE4406E1F283B"
    "9ED42552ABBF4F3DD29BA6DFDD05495CB4F639024100B9B645B8D1B804E53D6672760D546CB62C82"
    "0E8F72904E90F744E68E4B491B7C4A927BA5E226F526EA8214DC1C9B4C4C4F559F7FEF5A5237725E"
    "7E402E7475E702407A9E6E0D4B389D8321412366C899DC6AC901BCDD4ABC029CCFAC162A415870FE"
    "1B1AB549377545D5FACDBFB5F90088A9596A4D5ABEF58B8BA2FAA473539BA56D";

bool IsUpperHex(std::string_view text) {
    return text.size() == CipherEngine::kHexSize &&
           text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    CipherEngine engine;
    switch (data[0] % 3) {
        case 0: {
            engine.SetKeyHex(text);
            engine.SetIvHex(text.size() > 32 ? text.substr(32) : text);
            if (!IsUpperHex(engine.GetKeyHex()) || !IsUpperHex(engine.GetIvHex())) {
                std::abort();
            }
            std::uint8_t block[68] = {};
            std::uint8_t back[68] = {};
            if (!engine.EncryptData(block, block, sizeof block) ||
                !engine.DecryptData(back, block, sizeof block)) {
                std::abort();
            }
            for (const std::uint8_t byte : back) {
                if (byte != 0) {
                    std::abort();
                }
            }
            break;
        }
        case 1: {
            const std::string wrapped = engine.EncryptToPeer(text, std::string(64, 'A'));
            if (!wrapped.empty() &&
                wrapped.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
                std::abort();
            }
            break;
        }
        default: {
            std::string message;
            if (!engine.DecryptFromPeer(kPrivateKeyText, text, message) && !message.empty()) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
