#include "app/web_browser.h"

#include "app/web_view.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/plugin_path.h"

#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>

namespace {

// Opens the engine plugin once per process; it is never unloaded (the engine can't be).
TCreateWebView engineFactory()
{
    static TCreateWebView factory = nullptr;
    if (factory)
        return factory;
    QStringList tried;
    for (const QString& path : TWebBrowser::enginePluginCandidates()) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary lib(path);
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (auto f = reinterpret_cast<TCreateWebView>(lib.resolve(kCreateWebViewSymbol))) {
            factory = f;
            return factory;
        }
        tried << lib.errorString();
    }
    throw platform::Exception("The web browser engine could not be loaded"
                              + (tried.isEmpty() ? std::string(" (its library is not installed)")
                                                 : ": " + tried.join("; ").toStdString()));
}

} // namespace

QStringList TWebBrowser::enginePluginCandidates()
{
    if (const QString env = qEnvironmentVariable("QUILLOMAT_WEBENGINE_PLUGIN"); !env.isEmpty())
        return {env};
    return platform::pluginCandidates(QStringLiteral(QUILLOMAT_WEBENGINE_NAME),
                                      QStringLiteral(QUILLOMAT_WEBENGINE_BUILD_DIR));
}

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
    // One attempt on showing; a failure is reported once, and again on each navigation.
    if (!showTried_) {
        showTried_ = true;
        platform::guarded([this] { ensureView(); });
    }
}

TWebView* TWebBrowser::ensureView()
{
    if (view_)
        return view_;
    view_ = engineFactory()(this);
    layout_->addWidget(view_);

    view_->onLoadStarted = platform::guard([this] {
        if (OnDownloadBegin)
            OnDownloadBegin(this);
    });
    view_->onLoadFinished = platform::guard([this](bool) {
        if (OnDownloadComplete)
            OnDownloadComplete(this);
    });
    view_->onLoadProgress = platform::guard([this](int progress) {
        if (OnProgressChange)
            OnProgressChange(this, progress, 100);
    });
    view_->onTitleChanged = platform::guard([this](const QString& title) {
        if (OnTitleChange)
            OnTitleChange(this, title);
    });
    view_->onUrlChanged = platform::guard([this](const QUrl& url) {
        if (OnNavigateComplete2)
            OnNavigateComplete2(this, url.toString());
    });
    view_->onLinkHovered = platform::guard([this](const QString& url) {
        if (OnStatusTextChange)
            OnStatusTextChange(this, url);
    });
    view_->onRenderProcessTerminated = platform::guard([this](const QString& text) {
        if (OnRenderProcessTerminated)
            OnRenderProcessTerminated(this, text);
    });
    view_->onHistoryChanged = platform::guard([this](bool back, bool forward) { updateCommandState(back, forward); });
    return view_;
}

void TWebBrowser::updateCommandState(bool back, bool forward)
{
    // Only real changes are command-state events.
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
