/*
 * Builds, for one single-byte code page, a 256-entry table from byte to UTF-8 character and a map
 * from packed UTF-8 character back to byte, both filled by Fill through iconv when the object is
 * made. Named and FromRegistry choose the code page and fall back to the default Windows-1252
 * object; the conversion methods afterwards only read the two tables. CharacterLength splits UTF-8
 * and Key packs each character, so Encode, ToWire, FirstRefused and WireLength all split text the
 * same way.
 */
#include "protocol/WireCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/Registry.h"

namespace {

// One iconv conversion descriptor, closed when it goes.
class Converter {
public:
    // A failed iconv_open leaves the (iconv_t)-1 descriptor, which IsOpen reports and the
    // destructor skips.
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
    ~Converter() {
        if (IsOpen()) {
            iconv_close(descriptor_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open reports failure as the descriptor (iconv_t)-1.
    bool IsOpen() const { return reinterpret_cast<std::intptr_t>(descriptor_) != -1; }

    // Undefined comes from EILSEQ, a byte the code page does not define; every other failure, a
    // truncated sequence or a full buffer included, is Incomplete.
    enum class Result { Converted, Undefined, Incomplete };

    // Converts the whole of `in` from a fresh state.
    Result Convert(std::string_view in, std::string& out) {
        // Resets the shift state, so an earlier call cannot affect this one.
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
        // Sixteen bytes hold a UTF-8 character of up to four bytes with room to spare; running out
        // of room gives E2BIG and so Incomplete.
        std::array<char, 16> buffer{};
        char* input = const_cast<char*>(in.data());  // iconv does not write to it
        std::size_t inputLeft = in.size();
        char* output = buffer.data();
        std::size_t outputLeft = buffer.size();
        if (iconv(descriptor_, &input, &inputLeft, &output, &outputLeft) ==
            static_cast<std::size_t>(-1)) {
            return errno == EILSEQ ? Result::Undefined : Result::Incomplete;
        }
        // A stateful code page may have more to say at the end.
        if (iconv(descriptor_, nullptr, nullptr, &output, &outputLeft) ==
            static_cast<std::size_t>(-1)) {
            return Result::Incomplete;
        }
        // output points just past the last byte written, so this copies exactly the converted
        // text.
        out.assign(buffer.data(), output);
        return Result::Converted;
    }

private:
    iconv_t descriptor_;
};

}  // namespace

WireCodePage::WireCodePage() : name_(kDefaultName) {
    // glibc always has Windows-1252; without it nothing could be converted.
    [[maybe_unused]] const bool filled = Fill();
}

std::optional<WireCodePage> WireCodePage::Named(std::string_view name) {
    // Fill runs only for a non-empty name because of the short-circuit, and an object whose Fill
    // fails is dropped, so no half-filled table is returned.
    WireCodePage codePage{std::string(name)};
    if (name.empty() || !codePage.Fill()) {
        return std::nullopt;
    }
    return codePage;
}

WireCodePage WireCodePage::FromRegistry(Registry& registry, std::string_view key,
                                        std::string* problem) {
    RegistryKey opened;
    if (registry.OpenKey(HKEY_LOCAL_MACHINE, key, REGISTRY_READ, opened) != REGISTRY_OK) {
        // A key that cannot be opened gives the default without setting problem, as a missing
        // value does.
        return {};
    }
    std::array<char, 64> name{};
    std::uint32_t type = 0;
    // One byte less than the buffer, so the zero-initialised array keeps a terminator after
    // whatever is read.
    std::uint32_t size = name.size() - 1;
    const long read = opened.QueryValue(kRegistryValue, &type, name.data(), &size);
    if (read == REGISTRY_NOT_FOUND) {
        return {};
    }
    // Any other read result, a type other than REG_SZ, or a name Named rejects falls through to
    // the problem text and the default.
    if (read == REGISTRY_OK && type == REG_SZ) {
        if (auto named = Named(std::string_view(name.data(), size))) {
            return *named;
        }
    }
    if (problem != nullptr) {
        *problem = "The registry value \"" + std::string(kRegistryValue) +
                   "\" does not name a single-byte code page; texts use " + kDefaultName + ".";
    }
    return {};
}

bool WireCodePage::Fill() {
    Converter decode("UTF-8", name_.c_str());
    // Latin-1's byte b is U+00b; UTF-32 gives any other character.
    Converter latin1("UTF-8", "ISO-8859-1");
    Converter utf32("UTF-8", "UTF-32LE");
    // All three descriptors must open, or the code page is refused.
    if (!decode.IsOpen() || !latin1.IsOpen() || !utf32.IsOpen()) {
        return false;
    }
    std::array<bool, 256> defined{};
    // First pass: the characters the code page itself defines.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        std::string character;
        switch (decode.Convert({&in, 1}, character)) {
            case Converter::Result::Incomplete:
                return false;  // a byte that starts a longer character: not single-byte
            case Converter::Result::Undefined:
                continue;
            case Converter::Result::Converted:
                break;
        }
        // Exactly one character, ASCII as it is, and no character twice.
        if (character.empty() || CharacterLength(character, 0) != character.size() ||
            (byte < 0x80 && character != std::string_view(&in, 1))) {
            return false;
        }
        // emplace reports false for a character already held by an earlier byte; that earlier byte
        // keeps it for writing, and this byte is left to the second pass.
        if (toWire_.emplace(Key(character), static_cast<std::uint8_t>(byte)).second) {
            toUtf8_[byte] = std::move(character);
            defined[byte] = true;
        }
    }
    // The bytes left: the character of the byte's own value, or, where the
    // code page has that character elsewhere, a private-use one (U+F700 plus
    // the byte), so that every byte reads as a character of its own.
    for (unsigned byte = 0x80; byte < 256; ++byte) {
        if (defined[byte]) {
            continue;
        }
        const char in = static_cast<char>(byte);
        std::string character;
        if (latin1.Convert({&in, 1}, character) != Converter::Result::Converted) {
            return false;
        }
        // For example, an undefined byte 0xA4 whose Latin-1 character U+00A4 another byte already
        // writes becomes U+F7A4, so reading and writing it gives 0xA4 again.
        if (toWire_.contains(Key(character))) {
            const std::uint32_t privateUse = 0xF700U + byte;
            // UTF-32LE puts the least significant byte first: for byte 0xA4 the four bytes are A4
            // F7 00 00.
            const std::array<char, 4> code = {static_cast<char>(privateUse & 0xFFU),
                                              static_cast<char>((privateUse >> 8U) & 0xFFU), 0, 0};
            if (utf32.Convert({code.data(), code.size()}, character) !=
                Converter::Result::Converted) {
                return false;
            }
        }
        toWire_.emplace(Key(character), static_cast<std::uint8_t>(byte));
        toUtf8_[byte] = std::move(character);
    }
    return true;
}

// Packs the bytes most significant first, so "é" (C3 A9) gives 0xC3A9; at most four bytes fit the
// 32 bits.
std::uint32_t WireCodePage::Key(std::string_view character) {
    std::uint32_t key = 0;
    for (const char c : character) {
        key = (key << 8U) | static_cast<std::uint8_t>(c);
    }
    return key;
}

std::size_t WireCodePage::CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 1;
    // The lead byte's high bits give the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a
    // continuation byte or any other byte counts as one.
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
    }
    // Clamped to what is left: a three-byte lead as the text's last byte gives 1, so callers never
    // read past the end.
    return std::min(length, text.size() - at);
}

std::string WireCodePage::FromWire(std::string_view bytes) const {
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Bytes above 0x7F append two or more UTF-8 bytes, so the result can outgrow the reserved
        // size.
        text += toUtf8_[static_cast<std::uint8_t>(byte)];
    }
    return text;
}

std::optional<std::string> WireCodePage::Encode(std::string_view text) const {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        // A stray continuation byte is looked up alone and never matches, since every character
        // above ASCII packs to a key of two or more bytes.
        const auto found = toWire_.find(Key(text.substr(at, length)));
        if (found == toWire_.end()) {
            return std::nullopt;
        }
        bytes += static_cast<char>(found->second);
        at += length;
    }
    return bytes;
}

std::string WireCodePage::ToWire(std::string_view text) const {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        const auto found = toWire_.find(Key(text.substr(at, length)));
        // Same split as Encode with '?' for a missing character, so each step writes exactly one
        // byte.
        bytes += found == toWire_.end() ? '?' : static_cast<char>(found->second);
        at += length;
    }
    return bytes;
}

std::string_view WireCodePage::FirstRefused(std::string_view text) const {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        // The returned view points into text and lives only as long as it.
        if (!toWire_.contains(Key(character))) {
            return character;
        }
        at += length;
    }
    return {};
}

std::size_t WireCodePage::WireLength(std::string_view text) const {
    std::size_t count = 0;
    // Steps exactly as ToWire does and counts one per step, so the result equals
    // ToWire(text).size().
    for (std::size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
        ++count;
    }
    return count;
}
