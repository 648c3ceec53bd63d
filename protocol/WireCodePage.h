#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class Registry;

// The code page of every text on the wire: a single-byte code page that keeps
// ASCII as it is, Windows-1252 unless the registry names another. The program
// works in UTF-8; texts are converted here, where records are built and read,
// in both directions.
//
// iconv fills the two conversion tables once, when the code page is made;
// after that the object does not change and may be used from any thread.
//
// Reading never fails and loses nothing: a byte the code page leaves
// undefined (0x81 in Windows-1252) reads as the character of its own value
// (U+0081), which is written back as that byte. So every text the relay
// sends comes back byte for byte.
class WireCodePage {
public:
    static constexpr const char* kDefaultName = "WINDOWS-1252";
    // The registry value (REG_SZ, under HKEY_LOCAL_MACHINE at the product's
    // key) that names another code page, by any name iconv knows.
    static constexpr const char* kRegistryValue = "Code page";

    // Windows-1252.
    WireCodePage();

    // The code page iconv knows as `name`; none when iconv does not know it,
    // or when it is not a single-byte code page that keeps ASCII as it is.
    static std::optional<WireCodePage> Named(std::string_view name);

    // The code page the registry names under `key`: the default when the
    // value is missing. When it names nothing usable, `problem` (when given)
    // says so and the default applies.
    static WireCodePage FromRegistry(Registry& registry, std::string_view key,
                                     std::string* problem = nullptr);

    const std::string& Name() const { return name_; }

    // UTF-8 text of code-page bytes; every byte converts, a zero byte too.
    std::string FromWire(std::string_view bytes) const;

    // Code-page bytes of UTF-8 text: one byte per character. None when a
    // character cannot be carried (or the text is not UTF-8).
    std::optional<std::string> Encode(std::string_view text) const;

    // As Encode, but a character that cannot be carried becomes '?'. For
    // texts checked before: the forms refuse such characters as they are
    // typed, and the relay refuses them in its configuration.
    std::string ToWire(std::string_view text) const;

    // The first character of UTF-8 `text` that the code page cannot carry
    // (its UTF-8 bytes); empty when it can carry them all.
    std::string_view FirstRefused(std::string_view text) const;
    bool CanCarry(std::string_view text) const { return FirstRefused(text).empty(); }

    // Code-page bytes `text` takes on the wire: its characters, counting one
    // for each that cannot be carried (as ToWire writes it).
    std::size_t WireLength(std::string_view text) const;

private:
    explicit WireCodePage(std::string name) : name_(std::move(name)) {}
    bool Fill();

    // One UTF-8 character of at most four bytes, packed into a key.
    static std::uint32_t Key(std::string_view character);
    // The length of the UTF-8 character starting at text[at] (1 for a byte
    // that starts none), never past the end.
    static std::size_t CharacterLength(std::string_view text, std::size_t at);

    std::string name_;
    std::array<std::string, 256> toUtf8_;
    std::unordered_map<std::uint32_t, std::uint8_t> toWire_;
};
