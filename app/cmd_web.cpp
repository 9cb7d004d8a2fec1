// The web pane: the URL field, the pane's toolbar, and the browser's events turned into
// the caption, the status bar, the progress bar, the busy animation and the log.
#include "app/form_pingmain.h"

#include "app/application.h"
#include "app/web_browser.h"
#include "platform/widgets/busy_animation.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

void Tform_pingmain::setupWebPane()
{
    weburl->setText(QString::fromLatin1(DefaultWebURL));

    web_browser = new TWebBrowser(web_frame);
    web_browser->setObjectName(QStringLiteral("web_browser"));
    web_frame->layout()->addWidget(web_browser);
    // Each event goes to its handler; the control raises them inside the error guard.
    web_browser->OnCommandStateChange = [this](TWebBrowser* s, int c, bool e) { web_browserCommandStateChange(s, c, e); };
    web_browser->OnDownloadBegin = [this](TWebBrowser* s) { web_browserDownloadBegin(s); };
    web_browser->OnDownloadComplete = [this](TWebBrowser* s) { web_browserDownloadComplete(s); };
    web_browser->OnNavigateComplete2 = [this](TWebBrowser* s, const QString& u) { web_browserNavigateComplete2(s, u); };
    web_browser->OnStatusTextChange = [this](TWebBrowser* s, const QString& t) { web_browserStatusTextChange(s, t); };
    web_browser->OnProgressChange = [this](TWebBrowser* s, int p, int m) { web_browserProgressChange(s, p, m); };
    web_browser->OnTitleChange = [this](TWebBrowser* s, const QString& t) { web_browserTitleChange(s, t); };
    web_browser->OnRenderProcessTerminated = [this](TWebBrowser* s, const QString& t) {
        web_browserRenderProcessTerminated(s, t);
    };

    setupKeepAlive();
}

void Tform_pingmain::NavigateToURL()
{
    web_browser->Navigate(weburl->text());
}

void Tform_pingmain::weburlKeyPress(char16_t key)
{
    // The key itself goes on to the field.
    if (key == 13)
        NavigateToURL();
}

void Tform_pingmain::b_webbackClick()
{
    web_browser->GoBack();
}

void Tform_pingmain::b_webforwardClick()
{
    web_browser->GoForward();
}

void Tform_pingmain::b_stopClick()
{
    web_browser->Stop();
    play_avi->Stop();
}

void Tform_pingmain::b_refreshClick()
{
    // The field's text again, not the engine's reload: the user may have typed another URL.
    NavigateToURL();
}

void Tform_pingmain::b_homeClick()
{
    web_browser->GoHome();
}

void Tform_pingmain::b_searchClick()
{
    web_browser->GoSearch();
}

void Tform_pingmain::web_browserCommandStateChange(TWebBrowser*, int Command, bool Enable)
{
    if (Command == TWebBrowser::CSC_NAVIGATEFORWARD)
        b_webforward->setEnabled(Enable);
    else if (Command == TWebBrowser::CSC_NAVIGATEBACK)
        b_webback->setEnabled(Enable);
}

void Tform_pingmain::web_browserDownloadBegin(TWebBrowser*)
{
    b_stop->setEnabled(true);
    play_avi->Play(0, play_avi->FrameCount() - 1, 0);
}

void Tform_pingmain::web_browserDownloadComplete(TWebBrowser*)
{
    b_stop->setEnabled(false);
    play_avi->Stop();
    play_avi->Reset();
    progress_bar->setMinimum(0);
    progress_bar->setValue(0);
}

void Tform_pingmain::web_browserNavigateComplete2(TWebBrowser*, const QString& URL)
{
    weburl->setText(URL);
    // Refresh loads the field again; it is of use once a page has been navigated to.
    b_refresh->setEnabled(true);
}

void Tform_pingmain::web_browserStatusTextChange(TWebBrowser*, const QString& Text)
{
    status_panels[0]->setText(Text);
    AddLogLine(QStringLiteral("BROWSER; ") + Text);
    ScrollLogToCaret();
}

void Tform_pingmain::web_browserProgressChange(TWebBrowser*, int Progress, int ProgressMax)
{
    progress_bar->setMaximum(ProgressMax);
    progress_bar->setValue(Progress);
}

void Tform_pingmain::web_browserTitleChange(TWebBrowser*, const QString& Text)
{
    setWindowTitle(QStringLiteral("Ostravell Quillomat v2.0; ") + Text);
    SetApplicationTitle(windowTitle());
}

void Tform_pingmain::web_browserRenderProcessTerminated(TWebBrowser*, const QString& Text)
{
    AddLogLine(QStringLiteral("BROWSER; ") + Text);
    ScrollLogToCaret();
}
