#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <string>

// What the console takes from its command line: one tandemio: URI that hands
// over a sign-in token, as a web page's link starts the console through its
// desktop entry, and --verbose (every connection attempt is also printed on
// standard error). Everything else is ignored with a note.
class LaunchArguments {
public:
    static constexpr const char* kScheme = "tandemio";

    // The token of "tandemio://signin?access=TOKEN" or
    // "tandemio:signin?access=TOKEN": percent-decoded to bytes and cut, like
    // a hand-over window's token, to 45 bytes. A "+" stays a "+". Nothing for
    // any other text, and for a URI whose token is missing or empty.
    static std::optional<std::string> HandoverToken(const QString& uri);

    // Reads the arguments after the program name (what QApplication left).
    // The first hand-over URI is taken; every other argument is named in one
    // line on `notes`.
    static LaunchArguments Parse(const QStringList& arguments, std::FILE* notes);

    // The hand-over URI as given, empty when there was none.
    const QString& Uri() const { return uri_; }
    const std::optional<std::string>& Token() const { return token_; }
    bool Verbose() const { return verbose_; }

private:
    bool verbose_ = false;
    QString uri_;
    std::optional<std::string> token_;
};
