#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <string>

class CSessionRecord;

// What the console's list shows of its rows: those whose entry contains the
// filter text, ignoring case, in its access code, status, customer, company,
// phone, computer, category or notes; sorted by the chosen heading, the
// status in the order Online, Connected, Offline, Expired, numbers by value.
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

    explicit SessionListFilter(std::function<const CSessionRecord*(int row)> recordOfRow,
                               QObject* parent = nullptr);

    // Shows only the rows matching `text`; an empty text shows every row.
    void SetFilterText(const QString& text);
    const QString& FilterText() const { return text_; }

    // Whether `record` matches the filter text.
    bool Matches(const CSessionRecord& record) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool Contains(const std::string& field) const;

    std::function<const CSessionRecord*(int row)> recordOfRow_;
    QString text_;
    // The text in UTF-8, lower case, when it is all ASCII: then fields are
    // searched as they are stored, without a conversion per row.
    std::string asciiText_;
    bool ascii_ = true;
};
