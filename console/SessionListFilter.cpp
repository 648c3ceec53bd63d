#include "console/SessionListFilter.h"

#include <algorithm>
#include <utility>

#include "session/CSessionRecord.h"

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The place of a status in the sort order; other texts go last.
int StatusRank(const QString& status) {
    const char* const order[] = {CSessionRecord::kStatusOnline, CSessionRecord::kStatusConnected,
                                 CSessionRecord::kStatusOffline, CSessionRecord::kStatusExpired};
    for (int rank = 0; rank < 4; ++rank) {
        if (status == QLatin1String(order[rank])) {
            return rank;
        }
    }
    return 4;
}

bool AllDigits(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Digit strings by value, however long (leading zeros dropped, then the
// longer is the larger); anything else by text, ignoring case.
int CompareValues(const QString& left, const QString& right) {
    if (AllDigits(left) && AllDigits(right)) {
        const auto significant = [](QStringView digits) {
            qsizetype zeros = 0;
            while (zeros + 1 < digits.size() && digits[zeros] == u'0') {
                ++zeros;
            }
            return digits.mid(zeros);
        };
        const QStringView a = significant(left);
        const QStringView b = significant(right);
        if (a.size() != b.size()) {
            return a.size() < b.size() ? -1 : 1;
        }
        return a.compare(b);
    }
    return left.compare(right, Qt::CaseInsensitive);
}

}  // namespace

SessionListFilter::SessionListFilter(std::function<const CSessionRecord*(int row)> recordOfRow,
                                     QObject* parent)
    : QSortFilterProxyModel(parent), recordOfRow_(std::move(recordOfRow)) {
    // Status changes move and show or hide their rows at once.
    setDynamicSortFilter(true);
}

void SessionListFilter::SetFilterText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    ascii_ = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    asciiText_.clear();
    if (ascii_) {
        for (const QChar c : text) {
            asciiText_ += AsciiLower(static_cast<char>(c.unicode()));
        }
    }
    invalidateRowsFilter();
}

bool SessionListFilter::Contains(const std::string& field) const {
    if (ascii_) {
        // An ASCII text matches only ASCII characters, so the UTF-8 bytes can
        // be compared as they are, folding ASCII letters only.
        return std::search(field.begin(), field.end(), asciiText_.begin(), asciiText_.end(),
                           [](char a, char b) { return AsciiLower(a) == b; }) != field.end();
    }
    return QString::fromStdString(field).contains(text_, Qt::CaseInsensitive);
}

bool SessionListFilter::Matches(const CSessionRecord& record) const {
    if (text_.isEmpty()) {
        return true;
    }
    const std::string status = CSessionRecord::StatusText(record.State());
    for (const std::string* field :
         {&record.AccessCode(), &status, &record.Info1(), &record.Info2(), &record.Info3(),
          &record.PeerText(), &record.Category(), &record.Memo()}) {
        if (Contains(*field)) {
            return true;
        }
    }
    return false;
}

bool SessionListFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (text_.isEmpty() || sourceParent.isValid()) {
        return true;
    }
    const CSessionRecord* record = recordOfRow_(sourceRow);
    return record != nullptr && Matches(*record);
}

bool SessionListFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.column() == kWaitingColumn && waitingSince_) {
        // The longer wait is the greater; not waiting is below any wait.
        const auto a = waitingSince_(left.row());
        const auto b = waitingSince_(right.row());
        if (!a || !b) {
            return !a && b;
        }
        return *a > *b;
    }
    const QString a = left.data().toString();
    const QString b = right.data().toString();
    if (left.column() == kStatusColumn) {
        return StatusRank(a) < StatusRank(b);
    }
    return CompareValues(a, b) < 0;
}
