#pragma once
// The main window: every control, menu and component of the program's one window, and the
// handlers bound to them. Controls are public members named as the handlers refer to them
// (and carry the same objectName), so that commands and tests reach them directly.
//
// The declarations are grouped by owner. Each group has a setupXxx() that the constructor
// calls once every control exists; a command adds its members, components and handlers to
// its own group and its definitions to its own cmd_*.cpp file.
#include "report/table_writer.h"

#include <QDateTime>
#include <QIcon>
#include <QMainWindow>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TDCAVIPlay;
class TLogView;
class TPaneSplitter;
namespace clients {
class TFingerCli;
class TWSTimeClient;
struct TWait;
}
class TPing;
namespace commands {
struct ScanHost;
}
namespace history {
class ScanHistory;
struct PassRecord;
struct Sample;
}
namespace platform {
class THiResTimer;
class TRegistry1632;
}

// The five 16 x 16 images shared by the hosts pane and the statistics list.
class TImageList : public QObject {
    Q_OBJECT
public:
    enum : int { imgStandardHost = 0, imgMailHost = 1, imgWebsiteHost = 2, imgAnswered = 3, imgNotAnswered = 4 };
    explicit TImageList(QObject* parent = nullptr);
    int Count() const { return int(images.size()); }
    QIcon icon(int index) const; // an empty icon for an index out of range
    QList<QIcon> images;
};

class Tform_pingmain : public QMainWindow {
    Q_OBJECT
public:
    explicit Tform_pingmain(QWidget* parent = nullptr);
    ~Tform_pingmain() override;

    // ======================================================================================
    // Application shell: window, log, command state, panes, tray (form_pingmain.cpp,
    // command_state.cpp, startup.cpp)
    // ======================================================================================

    // The command the stop button cancels; set by each command as it starts, never reset.
    enum : int { atNone = 0, atPing = 1, atTrace = 2, atFinger = 3, atTime = 5, atScanner = 6 };
    // The name lookup's place in the table of runs; no command sets ActiveTool to it, since
    // a lookup can't be stopped.
    enum : int { atLookup = 4 };
    // The port scan's place; it shares the statistics list with ping, trace and the scanner.
    enum : int { atPorts = 7 };
    // DNS records and whois.
    enum : int { atDnsRecords = 8, atWhois = 9 };
    // The live trace shares the list too.
    enum : int { atLiveTrace = 10 };
    int ActiveTool = atNone;
    // Where a name has addresses of both families, ping, trace, the scanner, finger and time
    // take IPv6 first instead of IPv4 (a literal always goes as typed). Kept as a setting.
    bool PreferIPv6 = false;

    // Appends one line at the end of the log; the caret stands at its end afterwards.
    void AddLogLine(const QString& text);
    // Brings the newest line into view; writers call it after their line or group of lines.
    void ScrollLogToCaret();
    // The five tool buttons, always together.
    void EnableTools();
    void DisableTools();
    // "time": local time as hh:mm:ss; any other kind: local date as MM.dd.yyyy.
    QString TimeStampText(const QString& kind) const;

    // Window events.
    void FormShow();
    void FormResize();
    void split_paneMoved();
    void b_exitClick();
    // Pane commands: one pane shown or hidden, then its two menu items in both menus.
    void mm_hidehostsClick();
    void mm_showhostsClick();
    void mm_hidepagesClick();
    void mm_showpagesClick();
    // Tray.
    void tray_iconMinimize();
    void tray_iconRestore();
    void pm_trayrestoreClick();
    // Minimizes the application: to the tray icon where there is a tray, else to the
    // window manager's own minimized state (a hidden window without a tray would be lost).
    void MinimizeApplication();
    // Address field and log: the command state.
    void hostChange();
    void hostKeyPress();
    void hostKeyUp();
    void infoEnter();
    void infoExit();
    void infoMouseDown();
    void b_copyClick();
    void b_stoptcpClick();
    // Whether the command that ActiveTool names is under way.
    bool activeCommandUnderWay() const;
    // A run has started, ended or stopped: the stop button is enabled while any command it
    // can stop is under way, and a run's end shows its last lines at once.
    void commandStateChanged(int tool, bool underWay);
    // Edit > Copy: the log's selection, as the copy button does.
    void mm_copyClick();

    // Seams: the local host's name and addresses as start-up reads them, and the clock of
    // TimeStampText. Tests replace them; the defaults ask the C library.
    std::function<std::optional<std::string>()> localHostName;
    std::function<std::vector<std::string>(const std::string& name)> localHostAddresses;
    std::function<QDateTime()> clock;

    // Layout, top to bottom.
    QWidget* dock_main = nullptr;
    QMenuBar* mm_main = nullptr;
    QToolBar* Toolbar972 = nullptr; // "Main Button Bar"
    QToolBar* Toolbar971 = nullptr; // "Packet Options"
    QWidget* pane_area = nullptr;   // hosts | split_pane | page_control
    QTreeWidget* hosts = nullptr;   // filled by the hosts pane (below)
    TPaneSplitter* split_pane = nullptr;
    QTabWidget* page_control = nullptr;
    QStatusBar* status_bar = nullptr;
    QLabel* status_panels[4] = {};  // only panel 0 ever shows text
    QProgressBar* progress_bar = nullptr;
    TImageList* image_hosts = nullptr;
    // Made on first use (the first minimize to the tray, the first message that falls back to
    // it): its constructor asks the session bus for a tray host, which no start should wait on.
    QSystemTrayIcon* tray_icon = nullptr;
    QSystemTrayIcon* trayIcon();

    // "Packet Options" bar.
    QLabel* label_address = nullptr;
    QLineEdit* host = nullptr;
    QLabel* label_options = nullptr;
    QLineEdit* packets = nullptr;
    QLineEdit* blocksize = nullptr;
    QLineEdit* timeout = nullptr;
    QLineEdit* ttl = nullptr;
    QCheckBox* cb_resolve = nullptr;
    QLineEdit* ports = nullptr; // the port scan's ports and ranges; empty: the common ones
    // DNS records: the lookup's record type, "Address" for names and addresses as ever.
    QComboBox* lookup_type = nullptr;
    // Ping and trace: what a probe is (ICMP, TCP, UDP) and the port of TCP and UDP ones.
    QComboBox* probe_kind = nullptr;
    QLineEdit* probe_port = nullptr;

    // "Main Button Bar".
    QToolButton* b_exit = nullptr;
    QToolButton* b_setup = nullptr;
    QToolButton* b_ping = nullptr;
    QToolButton* b_trace = nullptr;
    QToolButton* b_finger = nullptr;
    QToolButton* b_lookup = nullptr;
    QToolButton* b_time = nullptr;
    QToolButton* b_stoptcp = nullptr;
    QToolButton* b_alive = nullptr;
    QToolButton* b_scanner = nullptr;
    QToolButton* b_copy = nullptr;
    QToolButton* b_panes = nullptr;
    QToolButton* b_hosts = nullptr;
    TDCAVIPlay* play_avi = nullptr;

    // Pages.
    QWidget* ts_ping = nullptr; // "Standard View"
    QSplitter* split_info = nullptr;
    TLogView* info = nullptr;
    QTreeWidget* stats = nullptr;
    QWidget* ts_mail = nullptr; // "E-Mail Manager": present, inert
    QToolBar* tb_mail = nullptr;
    QToolButton* b_mailcreate = nullptr;
    QToolButton* b_maildelete = nullptr;
    QToolButton* b_mailheaders = nullptr;
    QTreeWidget* mail_list = nullptr;
    QSplitter* split_mail = nullptr;
    QWidget* mail_view = nullptr;
    QWidget* ts_web = nullptr;  // "Web Browser"
    QWidget* dock_web = nullptr;
    QToolBar* tb_web = nullptr;
    QToolButton* b_webback = nullptr;
    QToolButton* b_webforward = nullptr;
    QToolButton* b_stop = nullptr;
    QToolButton* b_refresh = nullptr;
    QToolButton* b_home = nullptr;
    QToolButton* b_search = nullptr;
    QWidget* p_url = nullptr;
    QLabel* label_url = nullptr;
    QLineEdit* weburl = nullptr;
    QSplitter* split_web = nullptr;
    QWidget* web_frame = nullptr; // holds web_browser once the web pane creates it

    // Main menu.
    QMenu* mm_file = nullptr;
    QAction* mm_exit = nullptr;
    QMenu* mm_edit = nullptr;
    QAction* mm_copy = nullptr;
    QMenu* mm_tools = nullptr;
    QMenu* mm_alive = nullptr;
    QAction* mm_alivestart = nullptr;
    QAction* mm_alivestop = nullptr;
    QAction* mm_finger = nullptr;
    QAction* mm_lookup = nullptr;
    QMenu* mm_ping = nullptr;
    QAction* mm_pingsingle = nullptr;
    QAction* mm_pingselected = nullptr;
    QAction* mm_pingscanner = nullptr;
    QAction* mm_pingrange = nullptr;
    QAction* mm_scan = nullptr;
    QAction* mm_portscan = nullptr; // Tools > Port Scan (cmd_ports.cpp)
    QAction* mm_time = nullptr;
    QMenu* mm_trace = nullptr;
    QAction* mm_tracesingle = nullptr;
    QAction* mm_traceselected = nullptr;
    QMenu* mm_hosttools = nullptr;
    QAction* mm_hostadd = nullptr;
    QAction* mm_hostdelete = nullptr;
    QAction* N4 = nullptr;
    QAction* mm_hostsmall = nullptr;
    QAction* mm_hostlist = nullptr;
    QAction* mm_hostdetails = nullptr;
    QMenu* mm_view = nullptr;
    QMenu* mm_hostspane = nullptr;
    QAction* mm_showhosts = nullptr;
    QAction* mm_hidehosts = nullptr;
    QMenu* mm_pagespane = nullptr;
    QAction* mm_showpages = nullptr;
    QAction* mm_hidepages = nullptr;
    QMenu* mm_help = nullptr;
    QAction* mm_helpcontents = nullptr;
    QAction* mm_about = nullptr;

    // Pop-up menus.
    QMenu* pm_ping = nullptr;
    QAction* pm_pingsingle = nullptr;
    QAction* pm_pingselected = nullptr;
    QAction* pm_pingscanner = nullptr;
    QAction* pm_pingrange = nullptr;
    QMenu* pm_trace = nullptr;
    QAction* pm_tracesingle = nullptr;
    QAction* pm_traceselected = nullptr;
    QMenu* pm_panes = nullptr;
    QAction* pm_hidehosts = nullptr;
    QAction* pm_showhosts = nullptr;
    QAction* pm_hidepages = nullptr;
    QAction* pm_showpages = nullptr;
    QMenu* pm_hosts = nullptr;
    QAction* host_add = nullptr;
    QAction* host_delete = nullptr;
    QAction* N1 = nullptr;
    QAction* host_icons = nullptr;
    QAction* host_list = nullptr;
    QAction* host_details = nullptr;
    QMenu* pm_alive = nullptr;
    QAction* pm_alivestart = nullptr;
    QAction* pm_alivestop = nullptr;
    QMenu* pm_tray = nullptr;
    QAction* pm_trayrestore = nullptr;
    QMenu* pm_trayalive = nullptr;
    QAction* pm_trayalivestart = nullptr;
    QAction* pm_trayalivestop = nullptr;
    QAction* pm_trayexit = nullptr;

    // ======================================================================================
    // Ping, trace route and name lookup (cmd_ping.cpp, cmd_trace.cpp, cmd_lookup.cpp)
    // Components ping and trace and their handlers pingDnsLookupDone, pingDisplay,
    // pingEchoRequest, pingEchoReply, traceDnsLookupDone, traceEchoReply belong here. Each
    // command's run is an object of the commands library (commands/ping_run.h and the rest),
    // held in runs() with the window's sinks: these handlers start and feed them; nothing here
    // waits on the network.
    // ======================================================================================
    void setupPingCommands();
    void b_pingClick();
    void b_traceClick();
    void b_lookupClick();

    // The ping and trace components: size 64, time-out 5000 ms, TTL 255 as designed; only
    // the trace command changes its component's settings.
    class TPing* ping = nullptr;
    class TPing* trace = nullptr;
    // Ping run state, kept by the run between runs: packets in the run, the packet being sent
    // or answered (from 1), and the packets answered so far.
    int PingTotal() const;
    int PingSequence() const;
    int PingReceived() const;
    // Unanswered probes of the trace beyond the first hop, plus one.
    int TraceTries() const;
    void pingDnsLookupDone(QObject* Sender, quint16 Error);
    void pingDisplay(QObject* Sender, const std::string& Msg);
    void pingEchoRequest(QObject* Sender);
    void pingEchoReply(QObject* Sender, int Error);
    void traceDnsLookupDone(QObject* Sender, quint16 Error);
    void traceEchoReply(QObject* Sender, int Error);

    // The runs of every command, their sinks and the table the stop goes by.
    class TWindowRuns& runs() { return *runs_; }

private:
    std::unique_ptr<TWindowRuns> runs_;

public:

    // ======================================================================================
    // Hosts pane and ping scanner (cmd_hosts.cpp, cmd_scanner.cpp)
    // Components scanner, timer_scanner, reg_main and the handlers scannerEchoReply and
    // timer_scannerTimer belong here. The pane widget itself is `hosts` above.
    // ======================================================================================
    void setupHostsPane();
    void LoadHosts();
    void hostsClick();
    void hostsDblClick();
    void host_addClick();
    void host_deleteClick();
    void host_iconsClick();
    void host_listClick();
    void host_detailsClick();
    void pm_pingscannerClick();

    // The pane's view styles; list at every start, not stored. In the small-icon and list
    // styles the items of `hosts` are shown by hosts_iconview, a view of the same items and
    // selection laid over the pane; details is `hosts` itself with its five columns.
    enum class THostsViewStyle { vsSmallIcon, vsList, vsReport };
    THostsViewStyle hostsViewStyle = THostsViewStyle::vsList;
    class QListView* hosts_iconview = nullptr;
    void setHostsViewStyle(THostsViewStyle style);
    // A pane item's image index, which is its host type (0 standard, 1 mail, 2 website).
    static int HostImageIndex(const class QTreeWidgetItem* item);
    // The window's reader of single registry values.
    std::shared_ptr<platform::TRegistry1632> reg_main;
    // The first LoadHosts (at start) also says whether the store is open to other users.
    bool hostsStoreChecked_ = false;
    // The host book's store and the keyring, asked off this thread (host_book.h); the
    // dialog's stores and the settings beside the book go through it too.
    class THostBook* host_book = nullptr;

    // Ping scanner (cmd_scanner.cpp, commands/scanner_run.h). A pass sends to every row at
    // once through the scanner component's echo service and ends when all have answered or
    // timed out; timer_scanner, on the window's thread, starts the next one at its next tick.
    void setupScanner();
    void timer_scannerTimer(QObject* Sender);
    void scannerEchoReply(QObject* Sender, int Error);
    bool ScannerActive() const;
    class TPing* scanner = nullptr;
    class QTimer* timer_scanner = nullptr;
    // Standard hosts double-clicked together are pinged one after another: what is still to
    // do once the ping under way has ended. A stop, or a command started otherwise, drops it.
    struct THostAction {
        int image;
        QString address;
    };
    std::vector<THostAction> hostQueue_;
    void continueHostQueue();
    // Until the book's first answer the pane holds only its initial entry: a double click
    // meanwhile waits for that answer and then acts on the book's hosts of the names selected.
    bool hostsLoaded_ = false;
    QStringList dblClickBeforeLoad_;
    // Starts a scan of hosts as the scanner command does (the list rebuilt, the timer going).
    void startScan(const std::vector<commands::ScanHost>& hosts);

    // Scan Range (cmd_scanrange.cpp): Tools > Ping > "Scan Range..." and the ping button's
    // drop-down open dlg_scanrange, whose range_text takes a prefix, a span or a list; its OK
    // starts a scan of them. The statistics list's context menu adds the selected rows of a
    // scan to the host book as standard hosts.
    void setupScanRange();
    void mm_scanrangeClick();
    void pm_statsaddhostsClick();
    // Scanner Settings: the missed passes before a host counts as down, the history's days.
    void mm_scannersettingsClick();
    QAction* mm_scannersettings = nullptr;
    QAction* mm_scanrange = nullptr;
    QAction* pm_scanrange = nullptr;
    QAction* pm_statsaddhosts = nullptr;
    QMenu* pm_stats = nullptr;
    QString lastScanRange_; // the dialog's text when it last started a scan
    // Hosts going down or coming back, told to the desktop (desktop_notifier.h); where no
    // notification service answers, the tray's message; neither: the log line alone.
    void notifyDesktop(const QString& summary, const QString& body);
    class TDesktopNotifier* notifier = nullptr;
    // The passes in a row a host may miss before it counts as down (a setting, 2), read
    // with the other settings by the first LoadHosts.
    int ScannerDownAfter = 2;
    void readScannerSettings();
    // The scanner's history (history/scan_history.h), beside the host book's store: every
    // pass's results, kept ScannerHistoryDays days (a setting, 7). A selected row's context
    // menu shows its last hour, day or week in a chart window, which can also export it.
    history::ScanHistory* scan_history = nullptr;
    void recordScanPass(history::PassRecord&& pass);
    void showHostHistory(const QString& address, int hours);
    // Writes samples as CSV off the window's thread; status says how it went.
    static void exportHostHistory(QObject* owner, const QString& fileName, const QString& address,
                                  std::shared_ptr<const std::vector<history::Sample>> samples, QLabel* status);
    QMenu* pm_statshistory = nullptr;

    // ======================================================================================
    // Finger and time (cmd_finger.cpp, cmd_time.cpp)
    // Components finger_cli, time_cli, wait_std and the handlers finger_cliSessionConnected,
    // finger_cliDataAvailable, finger_cliQueryDone, time_cliDnsLookupDone, time_cliDayTime,
    // time_cliSessionClosed belong here.
    // ======================================================================================
    void setupQueryClients();
    void b_fingerClick();
    void b_timeClick();
    clients::TFingerCli* finger_cli = nullptr;
    void finger_cliSessionConnected(QObject* Sender, std::uint16_t Error);
    void finger_cliDataAvailable(QObject* Sender, std::uint16_t Error);
    void finger_cliQueryDone(QObject* Sender, std::uint16_t Error);
    clients::TWSTimeClient* time_cli = nullptr;
    void time_cliDnsLookupDone(QObject* Sender, std::uint16_t Error);
    void time_cliDayTime(QObject* Sender, const std::string& DateTime);
    void time_cliSessionClosed(QObject* Sender, std::uint16_t Error);
    // The time client's count-down control: hidden, and idle since nothing waits on it.
    std::shared_ptr<clients::TWait> wait_std;
    // The Tools menu's switch of PreferIPv6, kept in the settings (cmd_prefer_ipv6.cpp);
    // set up with the query clients, read by the first LoadHosts.
    QAction* mm_preferipv6 = nullptr;
    void setupPreferIPv6();
    void readPreferIPv6();
    void mm_preferipv6Click();

    // ======================================================================================
    // DNS records and whois (cmd_dns.cpp, cmd_whois.cpp)
    // The lookup_type pick-list (a typed lookup is commands::DnsRecordRun), Tools > Whois
    // (commands::WhoisRun) and its server dialog; WhoisServer is the setting it keeps.
    // ======================================================================================
    void setupDnsWhois(); // the pick-list, then setupWhois
    // probe_kind and probe_port (cmd_probes.cpp): TCP and UDP probes for ping and trace.
    void setupProbeOptions();
    void setupWhois();
    void readWhoisServer();
    void mm_whoisClick();
    void mm_whoisserverClick();
    QAction* mm_whois = nullptr;
    QAction* mm_whoisserver = nullptr;
    QString WhoisServer; // "HOST[:PORT]" asked first instead of IANA's; empty: IANA's

    // Live trace (cmd_livetrace.cpp).
    void setupLiveTrace();
    void readLiveTraceInterval();
    void mm_livetraceClick();
    void mm_livetraceintervalClick();
    QAction* mm_livetrace = nullptr;
    QAction* pm_livetrace = nullptr;
    QAction* mm_livetraceinterval = nullptr;
    QString LiveTraceInterval = QStringLiteral("1"); // seconds between rounds

    // ======================================================================================
    // Web pane and keep-alive (cmd_web.cpp, cmd_alive.cpp)
    // The browser web_browser (created lazily inside web_frame), web_cli, timer_alive and the
    // handlers web_browser*, NavigateToURL and timer_aliveTimer belong here.
    // ======================================================================================
    void setupWebPane();
    void weburlKeyPress(char16_t key); // the typed character; 13 for Enter
    void b_webbackClick();
    void b_webforwardClick();
    void b_stopClick();
    void b_refreshClick();
    void b_homeClick();
    void b_searchClick();
    void pm_alivestartClick();
    void pm_alivestopClick();

    // The URL field's text at start: the maker's page, under a domain reserved for
    // documentation so that it can never reach a stranger's server.
    static constexpr const char* DefaultWebURL = "http://www.ostravell.example/ostravell";
    // Loads the URL field's text as it stands (the hosts pane opens website hosts with it).
    void NavigateToURL();
    // The browser's events. The control itself is light; its engine starts on first use.
    class TWebBrowser* web_browser = nullptr;
    void web_browserCommandStateChange(TWebBrowser* Sender, int Command, bool Enable);
    void web_browserDownloadBegin(TWebBrowser* Sender);
    void web_browserDownloadComplete(TWebBrowser* Sender);
    void web_browserNavigateComplete2(TWebBrowser* Sender, const QString& URL);
    void web_browserStatusTextChange(TWebBrowser* Sender, const QString& Text);
    void web_browserProgressChange(TWebBrowser* Sender, int Progress, int ProgressMax);
    void web_browserTitleChange(TWebBrowser* Sender, const QString& Text);
    void web_browserRenderProcessTerminated(TWebBrowser* Sender, const QString& Text);
    // Keep-alive: the timer whose ticks do nothing, and the client settings nothing sends by.
    void setupKeepAlive(); // called by setupWebPane
    platform::THiResTimer* timer_alive = nullptr;
    class THttpCli* web_cli = nullptr;
    void timer_aliveTimer(QObject* Sender);

    // ======================================================================================
    // Port scan (cmd_ports.cpp, commands/port_scan_run.h): TCP connect attempts to the
    // address field's host over the ports field's list; its rows in the statistics list, and
    // a double click on an open web port opens it in the web pane.
    // ======================================================================================
    void setupPortScan();
    void mm_portscanClick();
    void statsDblClick(QTreeWidgetItem* item);
    // The URL a port scan's row opens in the web pane: empty unless the row is an open port
    // of a web service (80, 443, 8080, 8443, or named http or https).
    QString webUrlOfPortRow(const QTreeWidgetItem* item) const;

    // ======================================================================================
    // Export (cmd_export.cpp): File > Export... writes the log as text or the statistics list
    // as CSV or JSON, a slice at a time, into a file that appears only when complete.
    // ======================================================================================
    void setupExport();
    void mm_exportClick();
    QAction* mm_export = nullptr;
    QAction* N5 = nullptr; // separates Export... from Exit
    // Starts writing to fileName in the format of the dialog's name filter (or of the file's
    // suffix); throws platform::Exception when the file can't be written.
    void exportTo(const QString& fileName, const QString& nameFilter);
    // The folder the dialog opens in: where the last export went, else the home folder. The
    // setting is read off this thread; answer gets the folder on it.
    void readExportFolder(std::function<void(const QString&)> answer);
    bool exportDialogAsked_ = false; // the folder is being read for a dialog
    // Which command filled the statistics list, against what and since when: ping, trace and
    // scanner note it as they clear the list.
    void noteStatsOrigin(const QString& command, const QString& target);
    const report::TableOrigin& statsOrigin() const { return statsOrigin_; }
    quint64 statsGeneration() const { return statsGeneration_; }
    bool rowAnswered(const QTreeWidgetItem* row) const; // its lamp is lit
    void exportEnded(QObject* run);

    // The round-trip chart under the statistics list (results_chart.cpp): hidden until the run
    // on the list has a round trip or a loss to show. chartBegin starts a chart of the named
    // series (none: the chart hides, as for a trace); chartSample adds a point at the time since
    // chartBegin (no value: the request was lost).
    void setupChart();
    class TRttChart* stats_chart = nullptr;
    void chartBegin(const QStringList& series);
    // A live trace's chart: the hops selected in the list (none: every hop with a sample).
    void showSelectedHops();
    void chartSample(int series, std::optional<double> rttMs);
    // The scanner's columns after the six of every command: shown by a scan, hidden by the others.
    void showScannerColumns(bool shown);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildActions();
    void buildMenus();
    void buildToolbars();
    void buildPanes();
    void buildStatusBar();
    void buildTray();
    void wireShell();
    void toolsFollowAddressField();
    void copyFollowsLogSelection();
    void fitUrlField();
    void setHostsPaneShown(bool shown);
    void setPagesShown(bool shown);

    bool formShown_ = false;
    report::TableOrigin statsOrigin_;
    quint64 statsGeneration_ = 0;
    QObject* exportRun_ = nullptr;
    qint64 chartStartMs_ = 0;
    bool restoreMaximized_ = true;
    // The window hidden to the tray icon, and the look-out for the tray host meanwhile.
    bool inTray_ = false;
    class QTimer* trayWatch_ = nullptr;
    void hideToTray();
    void leftTray(); // the window is back: no icon, Restore disabled
    void trayWatchTick();
};
