/*
 * Turns the console's command-line arguments into a verbose flag and at most one sign-in hand-over
 * token. Parse tries each argument against HandoverToken until a token is taken, and collects
 * every other argument, quoted, for one note line. HandoverToken accepts only a strict URI of the
 * console's scheme that names signin, with no user info, port or further path, and returns the raw
 * bytes of its access value.
 */
#include "app/LaunchArguments.h"

#include <QUrl>
#include <QUrlQuery>

#include "app/HandoverSearch.h"

namespace {

// The argument as the note shows it: quoted, with control characters (a
// newline would break the one line) shown as '?'.
QString Quoted(const QString& argument) {
    // Each control character is replaced, so "a\nb" is shown as "a?b" and the note stays on one
    // line.
    QString shown = argument;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char('?');
        }
    }
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

}  // namespace

std::optional<std::string> LaunchArguments::HandoverToken(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String(kScheme) || !url.hasQuery()) {
        return std::nullopt;
    }
    // "tandemio://signin" names signin as the host, "tandemio:signin" as the path.
    const QString target = url.host().isEmpty() ? url.path() : url.host();
    const bool nothingElse =
        url.host().isEmpty() || url.path().isEmpty() || url.path() == QLatin1String("/");
    if (!nothingElse || target.compare(QLatin1String("signin"), Qt::CaseInsensitive) != 0 ||
        !url.userInfo().isEmpty() || url.port() != -1) {
        return std::nullopt;
    }
    // The value still percent-encoded, so that it decodes to the bytes it
    // names rather than through UTF-8.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    const QString encoded = query.queryItemValue(QStringLiteral("access"), QUrl::FullyEncoded);
    // Fully encoded text is ASCII, so toLatin1 loses nothing. fromPercentEncoding then turns %41
    // into the byte 0x41 and leaves '+' as it is.
    const QByteArray token = QByteArray::fromPercentEncoding(encoded.toLatin1());
    if (token.isEmpty()) {
        return std::nullopt;
    }
    // The cut comes after decoding, so the limit counts bytes, not encoded characters.
    return token.left(HandoverSearch::kMaxTokenLength).toStdString();
}

LaunchArguments LaunchArguments::Parse(const QStringList& arguments, std::FILE* notes) {
    LaunchArguments result;
    QStringList ignored;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--verbose")) {
            result.verbose_ = true;
            continue;
        }
        // Once a token is taken, later URIs fall through and are listed as ignored, even valid
        // ones.
        if (!result.token_) {
            if (auto token = HandoverToken(argument)) {
                result.uri_ = argument;
                result.token_ = std::move(token);
                continue;
            }
        }
        ignored.append(Quoted(argument));
    }
    // All ignored arguments go on a single line, and nothing is written when notes is null.
    if (!ignored.isEmpty() && notes != nullptr) {
        static_cast<void>(std::fprintf(notes,
                                       "tandemio-console: ignoring %s (the console takes only "
                                       "--verbose and a %s:signin?access= "
                                       "URI)\n",
                                       ignored.join(QLatin1Char(' ')).toLocal8Bit().constData(),
                                       kScheme));
    }
    return result;
}
