// The engine's view behind the TWebView interface, built as a plugin library.
#include "app/web_view.h"

#include <QAction>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace QtWebEngineCore {
// Sets up the engine's shared OpenGL context. The engine does it on its own when it is linked
// into the program; opened later as a plugin, it must be asked before the first view exists.
void initialize();
}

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
    return QStringLiteral("The page's process %1 (exit code %2); load a page to go on").arg(how).arg(exitCode);
}

class TEngineWebView final : public TWebView {
public:
    explicit TEngineWebView(QWidget* parent)
        : TWebView(parent)
        , view_(new QWebEngineView(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        QWebEnginePage* page = view_->page();
        // Callbacks are looked up at each call: the owner assigns them after creation.
        connect(view_, &QWebEngineView::loadStarted, this, [this] { if (onLoadStarted) onLoadStarted(); });
        connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) { if (onLoadFinished) onLoadFinished(ok); });
        connect(view_, &QWebEngineView::loadProgress, this, [this](int p) { if (onLoadProgress) onLoadProgress(p); });
        connect(view_, &QWebEngineView::titleChanged, this, [this](const QString& t) { if (onTitleChanged) onTitleChanged(t); });
        connect(view_, &QWebEngineView::urlChanged, this, [this](const QUrl& u) { if (onUrlChanged) onUrlChanged(u); });
        connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& u) { if (onLinkHovered) onLinkHovered(u); });
        connect(view_, &QWebEngineView::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus s, int code) {
                    if (onRenderProcessTerminated)
                        onRenderProcessTerminated(terminationText(s, code));
                });
        // The page keeps its Back and Forward actions enabled exactly while there is history
        // to go to.
        for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward})
            connect(page->action(action), &QAction::changed, this, [this, page] {
                if (onHistoryChanged)
                    onHistoryChanged(page->action(QWebEnginePage::Back)->isEnabled(),
                                     page->action(QWebEnginePage::Forward)->isEnabled());
            });
    }

    void load(const QUrl& url) override { view_->load(url); }
    void back() override { view_->back(); }
    void forward() override { view_->forward(); }
    void stop() override { view_->stop(); }
    QUrl url() const override { return view_->url(); }
    qint64 renderProcessPid() const override { return view_->page()->renderProcessPid(); }
    QWidget* inputWidget() const override { return view_->focusProxy() ? view_->focusProxy() : view_; }

private:
    QWebEngineView* view_;
};

} // namespace

extern "C" Q_DECL_EXPORT TWebView* quillomat_create_web_view(QWidget* parent)
{
    static const bool initialized = [] {
        QtWebEngineCore::initialize();
        return true;
    }();
    (void)initialized;
    return new TEngineWebView(parent);
}
