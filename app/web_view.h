#pragma once
// The engine's view as the browser control sees it. The engine itself lives in a plugin
// library that is opened on first use: linking it into the program would set up OpenGL (and
// with it a software rasteriser of some 70 MB) at every start, web page or not.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class TWebView : public QWidget {
public:
    using QWidget::QWidget;

    virtual void load(const QUrl& url) = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void stop() = 0;
    virtual QUrl url() const = 0;
    // The page's process, 0 while there is none.
    virtual qint64 renderProcessPid() const = 0;
    // The widget that receives the view's mouse and key input.
    virtual QWidget* inputWidget() const = 0;

    // The engine's notifications, on the main thread.
    std::function<void()> onLoadStarted;
    std::function<void(bool ok)> onLoadFinished;
    std::function<void(int percent)> onLoadProgress;
    std::function<void(const QString& title)> onTitleChanged;
    std::function<void(const QUrl& url)> onUrlChanged;
    std::function<void(const QString& url)> onLinkHovered;
    // Raised with the page's Back and Forward commands' state whenever either may have changed.
    std::function<void(bool canGoBack, bool canGoForward)> onHistoryChanged;
    // The page's process ended on its own; the text says how.
    std::function<void(const QString& text)> onRenderProcessTerminated;
};

// The plugin's one entry point, resolved by name.
extern "C" using TCreateWebView = TWebView* (*)(QWidget* parent);
inline constexpr const char* kCreateWebViewSymbol = "quillomat_create_web_view";
