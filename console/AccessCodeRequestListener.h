#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

class CConsoleDlg;

// Takes other programs' requests for a new access code: X11 client messages
// of type kRequestAccessCodeMessage addressed to the console's window, whose
// first value is the requester's window. Active only on the X11 platform;
// elsewhere it hears nothing. UI thread only; lives while the console lives.
class AccessCodeRequestListener final : public QAbstractNativeEventFilter {
public:
    explicit AccessCodeRequestListener(CConsoleDlg& console);
    ~AccessCodeRequestListener() override;
    AccessCodeRequestListener(const AccessCodeRequestListener&) = delete;
    AccessCodeRequestListener& operator=(const AccessCodeRequestListener&) = delete;

    bool IsActive() const { return requestAtom_ != 0; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    CConsoleDlg& console_;
    std::uint32_t requestAtom_ = 0;
};
