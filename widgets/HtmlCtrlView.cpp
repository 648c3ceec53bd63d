/*
 * Web view that owns an HtmlCtrlPage for its control and destroys that page before the view's own
 * teardown.
 */
#include "widgets/HtmlCtrlView.h"

#include "widgets/HtmlCtrlPage.h"

HtmlCtrlView::HtmlCtrlView(CHtmlCtrl& owner, QWidget* parent)
    : QWebEngineView(parent), page_(std::make_unique<HtmlCtrlPage>(owner)) {
    setPage(page_.get());
}

HtmlCtrlView::~HtmlCtrlView() {
    page_.reset();
}
