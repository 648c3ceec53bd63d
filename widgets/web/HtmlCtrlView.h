#pragma once

#include <QWebEngineView>
#include <memory>

#include "widgets/HtmlViewModule.h"

class HtmlCtrlPage;

// The widget of a CHtmlCtrl. It owns its browser page and releases it before
// the widget itself goes.
class HtmlCtrlView : public QWebEngineView {
    Q_OBJECT

public:
    HtmlCtrlView(HtmlViewModule::NavigationCheck cancels, QWidget* parent);
    ~HtmlCtrlView() override;

private:
    std::unique_ptr<HtmlCtrlPage> page_;
};
