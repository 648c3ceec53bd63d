/*
 * Builds the web widget around its own page, which runs the given navigation check.
 */
#include "widgets/web/HtmlCtrlView.h"

#include <utility>

#include "widgets/web/HtmlCtrlPage.h"

HtmlCtrlView::HtmlCtrlView(HtmlViewModule::NavigationCheck cancels, QWidget* parent)
    : QWebEngineView(parent), page_(std::make_unique<HtmlCtrlPage>(std::move(cancels))) {
    setPage(page_.get());
}

HtmlCtrlView::~HtmlCtrlView() {
    // The explicit reset runs before the QWebEngineView base destructor, so the page goes while
    // its view still exists.
    page_.reset();
}
