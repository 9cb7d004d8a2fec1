#include "app/web_browser.h"

#include "platform/guard.h"

#include <QAction>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    QString how;
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus: how = QStringLiteral("ended"); break;
    case QWebEnginePage::AbnormalTerminationStatus: how = QStringLiteral("ended abnormally"); break;
    case QWebEnginePage::CrashedTerminationStatus: how = QStringLiteral("crashed"); break;
    case QWebEnginePage::KilledTerminationStatus: how = QStringLiteral("was killed"); break;
    }
    return QStringLiteral("The page's process %1 (exit code %2); load a page to go on")
        .arg(how)
        .arg(exitCode);
}

} // namespace

TWebBrowser::TWebBrowser(QWidget* parent)
    : QWidget(parent)
    , layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

TWebBrowser::~TWebBrowser() = default;

void TWebBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ensureView();
}

QWebEngineView* TWebBrowser::ensureView()
{
    if (view_)
        return view_;
    view_ = new QWebEngineView(this);
    layout_->addWidget(view_);
    QWebEnginePage* page = view_->page();

    connect(view_, &QWebEngineView::loadStarted, this, platform::guard([this] {
        if (OnDownloadBegin)
            OnDownloadBegin(this);
    }));
    connect(view_, &QWebEngineView::loadFinished, this, platform::guard([this](bool) {
        if (OnDownloadComplete)
            OnDownloadComplete(this);
    }));
    connect(view_, &QWebEngineView::loadProgress, this, platform::guard([this](int progress) {
        if (OnProgressChange)
            OnProgressChange(this, progress, 100);
    }));
    connect(view_, &QWebEngineView::titleChanged, this, platform::guard([this](const QString& title) {
        if (OnTitleChange)
            OnTitleChange(this, title);
    }));
    connect(view_, &QWebEngineView::urlChanged, this, platform::guard([this](const QUrl& url) {
        if (OnNavigateComplete2)
            OnNavigateComplete2(this, url.toString());
    }));
    connect(page, &QWebEnginePage::linkHovered, this, platform::guard([this](const QString& url) {
        if (OnStatusTextChange)
            OnStatusTextChange(this, url);
    }));
    connect(view_, &QWebEngineView::renderProcessTerminated, this,
            platform::guard([this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (OnRenderProcessTerminated)
                    OnRenderProcessTerminated(this, terminationText(status, exitCode));
            }));
    // The page keeps its Back and Forward actions enabled exactly while there is history to
    // go to; their changes are the command-state events.
    for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward})
        connect(page->action(action), &QAction::changed, this,
                platform::guard([this] { updateCommandState(); }));
    return view_;
}

void TWebBrowser::updateCommandState()
{
    QWebEnginePage* page = view_->page();
    const bool back = page->action(QWebEnginePage::Back)->isEnabled();
    const bool forward = page->action(QWebEnginePage::Forward)->isEnabled();
    if (forward != forwardEnabled_) {
        forwardEnabled_ = forward;
        if (OnCommandStateChange)
            OnCommandStateChange(this, CSC_NAVIGATEFORWARD, forward);
    }
    if (back != backEnabled_) {
        backEnabled_ = back;
        if (OnCommandStateChange)
            OnCommandStateChange(this, CSC_NAVIGATEBACK, back);
    }
}

void TWebBrowser::Navigate(const QString& url)
{
    ensureView()->load(QUrl::fromUserInput(url));
}

void TWebBrowser::GoBack()
{
    if (view_)
        view_->back();
}

void TWebBrowser::GoForward()
{
    if (view_)
        view_->forward();
}

void TWebBrowser::GoHome()
{
    ensureView()->load(homeUrl_);
}

void TWebBrowser::GoSearch()
{
    ensureView()->load(searchUrl_);
}

void TWebBrowser::Stop()
{
    if (view_)
        view_->stop();
}
