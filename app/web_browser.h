#pragma once
// The browser control of the web pane, on Qt WebEngine.
//
// The engine view is created on the first navigation or the first time the control is
// shown: until then the control is an empty widget, so a user who never opens the web
// page never starts the engine (its processes cost a few hundred MB). The engine library
// itself is a plugin opened at that moment (see web_view.h).
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

class QVBoxLayout;
class TWebView;

class TWebBrowser : public QWidget {
    Q_OBJECT
public:
    // Commands of the command-state event.
    static constexpr int CSC_NAVIGATEFORWARD = 1;
    static constexpr int CSC_NAVIGATEBACK = 2;

    // Where GoHome and GoSearch lead. Both lie under a domain reserved for documentation,
    // so they can never reach a stranger's server; set them to pages of your own.
    static constexpr const char* DefaultHomeURL = "http://www.ostravell.example/";
    static constexpr const char* DefaultSearchURL = "http://www.ostravell.example/search";

    explicit TWebBrowser(QWidget* parent = nullptr);
    ~TWebBrowser() override;

    // Loads url; text without a scheme is completed the way a browser's address bar does
    // ("host/path" becomes http://host/path).
    void Navigate(const QString& url);
    void GoBack();
    void GoForward();
    void GoHome();
    void GoSearch();
    void Stop();

    QUrl HomeURL() const { return homeUrl_; }
    void setHomeURL(const QUrl& url) { homeUrl_ = url; }
    QUrl SearchURL() const { return searchUrl_; }
    void setSearchURL(const QUrl& url) { searchUrl_ = url; }

    // The engine view, or nullptr while it has not been needed yet.
    TWebView* view() const { return view_; }

    // Where the engine plugin is looked for, first found wins; QUILLOMAT_WEBENGINE_PLUGIN,
    // when set, names the only one.
    static QStringList enginePluginCandidates();

    // Events, raised on the main thread with the control as sender, if assigned.
    std::function<void(TWebBrowser* sender)> OnDownloadBegin;
    std::function<void(TWebBrowser* sender)> OnDownloadComplete;
    std::function<void(TWebBrowser* sender, int progress, int progressMax)> OnProgressChange;
    std::function<void(TWebBrowser* sender, const QString& text)> OnTitleChange;
    std::function<void(TWebBrowser* sender, const QString& url)> OnNavigateComplete2;
    std::function<void(TWebBrowser* sender, const QString& text)> OnStatusTextChange;
    std::function<void(TWebBrowser* sender, int command, bool enable)> OnCommandStateChange;
    // The page's process ended on its own (crashed or killed); text says how. A load it cut
    // short still completes, and the next navigation starts a new page process.
    std::function<void(TWebBrowser* sender, const QString& text)> OnRenderProcessTerminated;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Raises platform::Exception when the engine plugin can't be loaded.
    TWebView* ensureView();
    void updateCommandState(bool back, bool forward);

    QVBoxLayout* layout_ = nullptr;
    TWebView* view_ = nullptr;
    bool showTried_ = false;
    QUrl homeUrl_{QString::fromLatin1(DefaultHomeURL)};
    QUrl searchUrl_{QString::fromLatin1(DefaultSearchURL)};
    bool backEnabled_ = false;
    bool forwardEnabled_ = false;
};
