#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class CSessionRecord;

// What the console's list shows of its rows: those whose entry contains the
// filter text, ignoring case, in its access code, status, customer, company,
// phone, computer, category or notes; sorted by the chosen heading, the
// status in the order Online, Connected, Offline, Expired, the waiting time
// by how long each customer has waited (rows not waiting below every wait),
// numbers by value.
// Rows of equal keys keep the list's own order (newest first).
//
// It reads the entries through `recordOfRow` (a row of the list to its
// record, or null), so it keeps no copy of them. UI thread only.
class SessionListFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    static constexpr int kCodeColumn = 0;
    static constexpr int kStatusColumn = 1;
    static constexpr int kNumberColumn = 3;
    static constexpr int kWaitingColumn = 4;
    using WaitingSince =
        std::function<std::optional<std::chrono::steady_clock::time_point>(int row)>;

    explicit SessionListFilter(std::function<const CSessionRecord*(int row)> recordOfRow,
                               QObject* parent = nullptr);

    // Shows only the rows matching `text`; an empty text shows every row.
    void SetFilterText(const QString& text);
    const QString& FilterText() const { return text_; }

    // Since when the entry of a row has been waiting (none when it is not);
    // the waiting column sorts by that, not by its text.
    void SetWaitingSince(WaitingSince waitingSince) { waitingSince_ = std::move(waitingSince); }

    // Whether `record` matches the filter text.
    bool Matches(const CSessionRecord& record) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool Contains(const std::string& field) const;

    std::function<const CSessionRecord*(int row)> recordOfRow_;
    WaitingSince waitingSince_;
    QString text_;
    // The text in UTF-8, lower case, when it is all ASCII: then fields are
    // searched as they are stored, without a conversion per row.
    std::string asciiText_;
    bool ascii_ = true;
};
