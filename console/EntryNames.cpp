/*
 * Supplies the two words the notice texts fill in for an entry. The first is the first info field,
 * or the unnamed-customer resource text when that field is empty. The second is the access code,
 * or the entry's id in decimal when there is no code.
 */
#include "console/EntryNames.h"

#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"
#include "session/CSessionRecord.h"

namespace {
constexpr std::size_t kTextBufferSize = 100;
}  // namespace

QString EntryCustomer(const CSessionRecord& record) {
    return record.Info1().empty() ? QString::fromStdString(Resources().LoadString(
                                        IDS_NOTIFY_UNNAMED_CUSTOMER, kTextBufferSize))
                                  : QString::fromStdString(record.Info1());
}

QString EntryCode(const CSessionRecord& record) {
    return record.AccessCode().empty() ? QString::number(record.Id())
                                       : QString::fromStdString(record.AccessCode());
}
