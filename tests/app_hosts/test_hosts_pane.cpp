#include <QtTest>

#include "app/web_engine_setup.h"
#include "hosts_fixture.h"
#include "hostbook/form_pingadd.h"
#include "platform/widgets/log_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QTimer>
#include <QRegularExpression>
#include <QToolButton>

using hostbook::PasswordMask;

class TestHostsPane : public QObject {
    Q_OBJECT
    HostsFixture fx;

    QStringList logLines() const
    {
        QStringList out;
        for (qsizetype i = 0; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

private slots:
    void initTestCase()
    {
        // Captions order by the locale's collation; fix the locale so the order is known.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init()
    {
        fx.freshStore();
        fx.create();
    }
    void cleanup() { fx.destroy(); }

    void anEmptyBookListsLocalhost()
    {
        fx.load();
        QCOMPARE(fx.captions(), QStringList{"Localhost"});
        QTreeWidgetItem* local = fx.item("Localhost");
        QCOMPARE(local->text(1), QString("127.0.0.1"));
        QCOMPARE(Tform_pingmain::HostImageIndex(local), 0);
        QVERIFY(fx.errors.isEmpty());
    }

    void hostsAreListedInLocaleOrderWithImagesAndMailColumns()
    {
        fx.put("Zulu", "1", "127.0.0.26");
        fx.put("alpha", "3", "http://127.0.0.1:9/alpha");
        fx.put("Mike", "2", "pop.example", {"110", "mike", "plain-pw"});
        fx.put("bravo", "4", "127.0.0.2");
        fx.put("mail bare", "2", "");
        fx.put("charlie", "2", "pop3.example", {"995", "c", ""});
        fx.load();
        // The locale puts "alpha" before "Mike" and "Zulu"; a plain code-point order would not.
        QCOMPARE(fx.captions(), (QStringList{"alpha", "bravo", "charlie", "mail bare", "Mike", "Zulu"}));
        const struct {
            const char* caption;
            int image;
            QStringList columns;
        } expected[] = {
            {"alpha", 2, {"http://127.0.0.1:9/alpha", "", "", ""}},
            {"bravo", 0, {"127.0.0.2", "", "", ""}},
            {"charlie", 1, {"pop3.example", "995", "c", ""}},
            {"mail bare", 1, {"", "", "", ""}},
            {"Mike", 1, {"pop.example", "110", "mike", PasswordMask}},
            {"Zulu", 0, {"127.0.0.26", "", "", ""}},
        };
        for (const auto& e : expected) {
            QTreeWidgetItem* it = fx.item(e.caption);
            QVERIFY2(it, e.caption);
            QCOMPARE(Tform_pingmain::HostImageIndex(it), e.image);
            QCOMPARE((QStringList{it->text(1), it->text(2), it->text(3), it->text(4)}), e.columns);
            QVERIFY(!(it->flags() & Qt::ItemIsEditable));
        }
        // A reload rebuilds the pane and leaves nothing selected.
        fx.select({"bravo"});
        fx.load();
        QCOMPARE(fx.pane()->selectedItems().size(), 0);
        QCOMPARE(fx.pane()->topLevelItemCount(), 6);
    }

    void aHostWithABadTypeIsSkippedWithOneLogLine()
    {
        fx.put("a", "1", "127.0.0.1");
        fx.put("b", "abc", "127.0.0.2");
        fx.put("c", "1", "127.0.0.3");
        fx.load();
        QVERIFY(fx.errors.isEmpty());
        QCOMPARE(fx.captions(), (QStringList{"a", "c"}));
        QCOMPARE(logLines(), QStringList{"HOSTS; The host \"b\" is skipped: its \"type\" value: "
                                         "'abc' is not a valid integer value."});
    }

    // At start, a store that can't be opened is said in one line naming it; the pane stays
    // empty and the window goes on.
    void aStoreThatCannotBeOpenedIsNamedInTheLogAtStart()
    {
        fx.destroy();
        QDir().mkpath(fx.store); // a folder where the file should be
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        QCOMPARE(fx.pane()->topLevelItemCount(), 0);
        const QStringList hostLines = logLines().filter(QRegularExpression("^HOSTS; "));
        QCOMPARE(hostLines, QStringList{"HOSTS; No host is listed: the host book's store " + fx.store
                                        + " can't be opened (it is a folder)."});
        QVERIFY(fx.errors.isEmpty());
    }

    // The store of the default place, made readable by others by an older version, is left
    // as it is with one line at start; a new one says nothing.
    void aStoreOpenToOthersIsLeftAsItIsWithOneLineAtStart_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::newRow("older, open to others") << true;
        QTest::newRow("new") << false;
    }
    void aStoreOpenToOthersIsLeftAsItIsWithOneLineAtStart()
    {
        QFETCH(bool, wide);
        fx.destroy();
        const QByteArray savedRegistry = qgetenv("QUILLOMAT_REGISTRY");
        const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("QUILLOMAT_REGISTRY", savedRegistry);
            if (savedXdg.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", savedXdg);
        });
        const QString data = fx.dir.filePath(QStringLiteral("data%1").arg(++fx.n));
        qunsetenv("QUILLOMAT_REGISTRY");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        const QString folder = data + "/ostravell-quillomat";
        const QString store = folder + "/registry.sqlite";
        if (wide) {
            {
                platform::RegistryStore raw(store);
                QVERIFY(raw.createKey(hostbook::HostPath("Localhost")));
                QVERIFY(raw.setValue(hostbook::HostPath("Localhost"), "type", platform::RegType::Sz, "1"));
                QVERIFY(raw.setValue(hostbook::HostPath("Localhost"), "address", platform::RegType::Sz,
                                     "127.0.0.1"));
            }
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther);
            QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                             | QFile::ReadOther);
        }
        fx.create();
        QCOMPARE(fx.form->reg_main->store().path(), store);
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        fx.load(); // a reload says nothing more
        const QStringList hostLines = logLines().filter(QRegularExpression("^HOSTS; "));
        if (wide) {
            QCOMPARE(hostLines, QStringList{"HOSTS; The host book's store " + store
                                            + " can be read by other users (folder ostravell-quillomat "
                                              "0755, registry.sqlite 0644); it is left as it is: chmod "
                                              "700 its folder and chmod 600 its files to keep it private."});
            QCOMPARE(QFileInfo(store).permissions() & QFile::ReadOther, QFile::ReadOther);
        } else {
            QCOMPARE(hostLines, QStringList{});
            QCOMPARE(QFileInfo(store).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
        }
        QCOMPARE(fx.captions(), QStringList{"Localhost"});
    }

    void viewStylesAndTheirCheckMarks_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<bool>("details");
        QTest::newRow("small icons") << "host_icons" << QStringList{"host_icons", "mm_hostsmall"} << false;
        QTest::newRow("details") << "host_details" << QStringList{"host_details", "mm_hostdetails"} << true;
        QTest::newRow("list") << "host_list" << QStringList{"host_list", "mm_hostlist"} << false;
        QTest::newRow("from the Tools menu") << "mm_hostdetails"
                                             << QStringList{"host_details", "mm_hostdetails"} << true;
    }
    void viewStylesAndTheirCheckMarks()
    {
        QFETCH(QString, handler);
        QFETCH(QStringList, checked);
        QFETCH(bool, details);
        fx.form->show();
        fx.load();
        // List at start.
        QVERIFY(fx.form->host_list->isChecked() && fx.form->mm_hostlist->isChecked());
        QVERIFY(fx.form->hosts_iconview->isVisible());
        if (handler != "host_icons")
            fx.form->host_icons->trigger(); // start from another style
        fx.form->findChild<QAction*>(handler)->trigger();
        for (const char* name : {"host_icons", "host_list", "host_details", "mm_hostsmall",
                                 "mm_hostlist", "mm_hostdetails"}) {
            auto* a = fx.form->findChild<QAction*>(name);
            QVERIFY2(a->isChecked() == checked.contains(name), name);
        }
        QCOMPARE(fx.pane()->isHeaderHidden(), !details);
        QCOMPARE(fx.form->hosts_iconview->isVisible(), !details);
        for (int c = 1; c < 5; ++c)
            QCOMPARE(fx.pane()->isColumnHidden(c), !details);
        if (details) {
            QCOMPARE(fx.pane()->headerItem()->text(4), QString("Password"));
            QCOMPARE(fx.pane()->header()->sectionSize(0), 100);
            QCOMPARE(fx.pane()->header()->sectionSize(2), 50);
        } else {
            QCOMPARE(fx.form->hosts_iconview->flow(), handler == "host_icons" ? QListView::LeftToRight
                                                                              : QListView::TopToBottom);
            QCOMPARE(fx.form->hosts_iconview->geometry(), fx.pane()->rect());
        }
        // Items and view survive hiding and showing the pane.
        fx.form->mm_hidehostsClick();
        fx.form->mm_showhostsClick();
        QCOMPARE(fx.form->hosts_iconview->isVisible(), !details);
        QCOMPARE(fx.pane()->topLevelItemCount(), 1);
    }

    void noContextMenuAndNoCaptionEditing()
    {
        fx.load();
        for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(fx.pane()),
                                     static_cast<QAbstractItemView*>(fx.form->hosts_iconview)}) {
            QCOMPARE(v->contextMenuPolicy(), Qt::NoContextMenu);
            QCOMPARE(v->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(v->selectionMode(), QAbstractItemView::ExtendedSelection);
            QVERIFY(v->hasMouseTracking());
        }
    }

    void aClickPutsTheAddressIntoTheFieldOfItsType()
    {
        fx.put("web", "3", "http://127.0.0.1:9/");
        fx.put("mail", "2", "pop.example");
        fx.put("std", "1", "127.0.0.5");
        fx.put("odd", "7", "127.0.0.7");
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        fx.load();
        fx.form->host->setText("before");
        const QString url = fx.form->weburl->text();

        // A real click on the website host in the list style.
        QListView* view = fx.form->hosts_iconview;
        const QModelIndex web = view->model()->index(fx.pane()->indexOfTopLevelItem(fx.item("web")), 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(web).center());
        QCOMPARE(fx.form->weburl->text(), QString("http://127.0.0.1:9/"));
        QCOMPARE(fx.form->host->text(), QString("before"));
        QVERIFY(url != fx.form->weburl->text());

        fx.select({"mail"});
        fx.form->hostsClick();
        QCOMPARE(fx.form->host->text(), QString("pop.example"));
        // Several selected: the last of each kind in pane order wins; unknown types count as
        // standard hosts.
        fx.select({"std", "odd", "mail"});
        fx.form->hostsClick();
        QCOMPARE(fx.form->host->text(), QString("127.0.0.5")); // mail, odd, std, web in order
        // Setting the text the field already holds runs no change handling.
        fx.select({"std"});
        QSignalSpy changes(fx.form->host, &QLineEdit::textChanged);
        fx.form->hostsClick();
        QCOMPARE(changes.count(), 0);
        // Nothing selected: nothing changes.
        fx.pane()->clearSelection();
        fx.form->hostsClick();
        QCOMPARE(fx.form->host->text(), QString("127.0.0.5"));
    }

    // IPv6 hosts list with their address in full, and a click puts it into the address field
    // as typed, ready for the tools.
    void ipv6HostsAreListedAndPickedAsTyped()
    {
        fx.put("six", "1", "2001:db8:201:20::2");
        fx.put("six bracketed", "1", "[::1]");
        fx.put("six by name", "1", "v6.qm.test");
        fx.put("four", "1", "127.0.0.1");
        fx.load();
        QCOMPARE(fx.captions(), (QStringList{"four", "six", "six bracketed", "six by name"}));
        QCOMPARE(fx.item("six")->text(1), QString("2001:db8:201:20::2"));
        QCOMPARE(fx.item("six bracketed")->text(1), QString("[::1]"));
        QCOMPARE(fx.item("six by name")->text(1), QString("v6.qm.test"));
        QCOMPARE(Tform_pingmain::HostImageIndex(fx.item("six")), 0);

        fx.select({"six bracketed"});
        fx.form->hostsClick();
        QCOMPARE(fx.form->host->text(), QString("[::1]"));
        QVERIFY(fx.form->b_lookup->isEnabled());
        fx.select({"six", "four"});
        fx.form->hostsClick();
        QCOMPARE(fx.form->host->text(), QString("2001:db8:201:20::2")); // the last in pane order
        QVERIFY(fx.errors.isEmpty());
    }

    void aDoubleClickActsByType()
    {
        fx.put("mail", "2", "pop.example");
        fx.put("web", "3", "http://127.0.0.1:9/");
        fx.put("std", "1", "127.0.0.1");
        fx.load();
        QTabWidget* pages = fx.form->page_control;

        pages->setCurrentWidget(fx.form->ts_web);
        fx.form->host->setText("unchanged");
        fx.select({"mail"});
        fx.form->hostsDblClick();
        QCOMPARE(pages->currentWidget(), fx.form->ts_mail);
        QCOMPARE(fx.form->host->text(), QString("unchanged"));

        fx.select({"std"});
        fx.form->hostsDblClick();
        QCOMPARE(pages->currentWidget(), fx.form->ts_ping);
        QCOMPARE(fx.form->host->text(), QString("127.0.0.1"));
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atPing));
        QTRY_VERIFY(logLines().contains("PING; Attempting resolution of 127.0.0.1"));
    }

    // Until the book's first answer the pane holds only its initial entry: a double click
    // then waits for the book and acts on the host of that name as the book lists it (names
    // compare without regard to case), or on nothing when the book has none.
    void aDoubleClickBeforeTheBookHasLoadedWaitsForIt_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("pinged"); // empty: nothing is
        QTest::newRow("the book lists it") << "LOCALHOST" << "127.0.0.9";
        QTest::newRow("the book lacks it") << "other" << "";
    }
    void aDoubleClickBeforeTheBookHasLoadedWaitsForIt()
    {
        QFETCH(QString, stored);
        QFETCH(QString, pinged);
        fx.put(stored, "1", "127.0.0.9");
        fx.form->show(); // the book is read once the window has been painted
        QCOMPARE(fx.captions(), QStringList{"localhost"});
        fx.select({"localhost"});
        fx.form->hostsDblClick();
        // Nothing is done with the initial entry's address.
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
        QVERIFY(!logLines().contains("PING; Attempting resolution of 127.0.0.1"));

        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), QStringList{stored});
        if (pinged.isEmpty()) {
            QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
            QVERIFY(logLines().filter(QRegularExpression("^PING; ")).isEmpty());
        } else {
            QCOMPARE(fx.form->page_control->currentWidget(), fx.form->ts_ping);
            QCOMPARE(fx.form->host->text(), pinged);
            QTRY_VERIFY(logLines().contains("PING; Attempting resolution of " + pinged));
        }
        QVERIFY(!logLines().contains("PING; Attempting resolution of 127.0.0.1"));
        QVERIFY(fx.errors.isEmpty());
    }

    void aDoubleClickOnAWebsiteOpensIt()
    {
        fx.put("web", "3", "http://127.0.0.1:9/site");
        fx.load();
        fx.select({"web"});
        fx.form->hostsDblClick();
        QCOMPARE(fx.form->page_control->currentWidget(), fx.form->ts_web);
        QCOMPARE(fx.form->weburl->text(), QString("http://127.0.0.1:9/site"));
        QVERIFY(fx.form->web_browser);
    }

    void addShowsTheDialogAndReloads_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    // The dialog is opened window-modal and host_addClick returns at once (no loop of its
    // own); the pane is loaded again when the dialog has finished, whichever way.
    void addShowsTheDialogAndReloads()
    {
        QFETCH(bool, ok);
        fx.put("old", "1", "127.0.0.1");
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        fx.select({"old"});
        QVERIFY(form_pingadd);
        fx.form->host_addClick();
        QVERIFY(form_pingadd->isVisible());
        QCOMPARE(form_pingadd->windowModality(), Qt::WindowModal);
        QCOMPARE(form_pingadd->parentWidget(), fx.form.get());
        QCOMPARE(fx.captions(), QStringList{"old"}); // not loaded again yet
        form_pingadd->host_name->setText("New");
        form_pingadd->host_address->setText("127.0.0.9");
        (ok ? form_pingadd->b_ok : form_pingadd->b_cancel)->click();
        QVERIFY(fx.settled());
        QVERIFY(!form_pingadd->isVisible());
        QCOMPARE(fx.captions(), ok ? (QStringList{"New", "old"}) : (QStringList{"old"}));
        QCOMPARE(fx.pane()->selectedItems().size(), 0);
        QVERIFY(fx.errors.isEmpty());
    }

    // A store that can't be written: the box names it, the dialog stays open and the pane is
    // not loaded again until the dialog has finished.
    void addToAStoreThatCannotBeWrittenKeepsTheDialog()
    {
        fx.put("old", "1", "127.0.0.1");
        fx.load();
        fx.destroy();
        QFile f(fx.store + "-replaced");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("not a database\n").repeated(100));
        f.close();
        fx.store = f.fileName();
        qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(fx.store));
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        fx.form->host_addClick();
        form_pingadd->host_name->setText("New");
        form_pingadd->b_ok->click();
        QVERIFY(fx.settled());
        QCOMPARE(fx.errors, QStringList{"The host \"New\" was not stored: the host book's store " + fx.store
                                        + " can't be opened (file is not a database)."});
        QVERIFY(form_pingadd->isVisible());
        QCOMPARE(form_pingadd->host_name->text(), QString("New"));
        form_pingadd->b_cancel->click();
        QVERIFY(!form_pingadd->isVisible());
    }

    void deleteRemovesTheSelectedHostsAndReloads()
    {
        fx.put("a", "1", "127.0.0.1");
        fx.put("b", "1", "127.0.0.2");
        fx.put("c", "1", "127.0.0.3");
        fx.load();
        fx.pane()->clearSelection();
        fx.form->host_deleteClick(); // nothing selected: only a reload
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), (QStringList{"a", "b", "c"}));
        fx.select({"a", "c"});
        fx.form->host_delete->trigger();
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), QStringList{"b"});
        fx.select({"b"});
        fx.form->mm_hostdelete->trigger();
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), QStringList{"Localhost"}); // the last one gone brings it back
    }

    // Another copy in the middle of a write past the store's busy time-out: the message names
    // the host and the store, and the pane still lists every host.
    void deleteFromAStoreThatCannotBeWrittenSaysSoAndKeepsTheHosts()
    {
        fx.put("a", "1", "127.0.0.1");
        fx.put("b", "1", "127.0.0.2");
        fx.load();
        platform::RegistryStore other(fx.store);
        const platform::RegistryStore::Transaction writing(other);
        QVERIFY(writing.begun());
        fx.select({"a"});
        fx.form->host_delete->trigger();
        QVERIFY(fx.settled());
        QCOMPARE(fx.errors, QStringList{"The host \"a\" was not deleted: the host book's store " + fx.store
                                        + " can't be written (database is locked)."});
        QCOMPARE(fx.captions(), (QStringList{"a", "b"}));
    }

    void restingThePointerOnAnItemSelectsIt()
    {
        fx.put("a", "1", "127.0.0.1");
        fx.put("b", "1", "127.0.0.2");
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        fx.load();
        fx.select({"a"});
        QListView* view = fx.form->hosts_iconview;
        const QModelIndex b = view->model()->index(1, 0);
        const QPoint at = view->visualRect(b).center();
        QTest::mouseMove(view->viewport(), at);
        QTRY_VERIFY_WITH_TIMEOUT(fx.item("b")->isSelected(), 3000);
        QVERIFY(!fx.item("a")->isSelected());
    }

    // Resting on an item moves the highlight over a selection of several hosts but leaves
    // the selection as it is, so Delete Host deletes what the user selected.
    void restingThePointerKeepsASelectionOfSeveralHosts_data()
    {
        QTest::addColumn<bool>("details");
        QTest::newRow("list") << false;
        QTest::newRow("details") << true;
    }
    void restingThePointerKeepsASelectionOfSeveralHosts()
    {
        QFETCH(bool, details);
        for (const char* n : {"a", "b", "c", "d"})
            fx.put(n, "1", "127.0.0.1");
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        fx.load();
        if (details)
            fx.form->host_detailsClick();
        QAbstractItemView* view = details ? static_cast<QAbstractItemView*>(fx.pane())
                                          : static_cast<QAbstractItemView*>(fx.form->hosts_iconview);
        fx.select({"a", "c"});
        const QModelIndex b = view->model()->index(fx.pane()->indexOfTopLevelItem(fx.item("b")), 0);
        const QModelIndex d = view->model()->index(fx.pane()->indexOfTopLevelItem(fx.item("d")), 0);
        // From another item first: the pointer may already stand where an earlier test left it.
        QTest::mouseMove(view->viewport(), view->visualRect(d).center());
        QTest::mouseMove(view->viewport(), view->visualRect(b).center());
        QTRY_COMPARE_WITH_TIMEOUT(view->currentIndex().row(), b.row(), 3000);
        QVERIFY(fx.item("a")->isSelected());
        QVERIFY(fx.item("c")->isSelected());
        QVERIFY(!fx.item("b")->isSelected());
        fx.form->host_deleteClick();
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), (QStringList{"b", "d"}));
    }
};

int main(int argc, char** argv)
{
    // A website double click starts the browser engine: its settings must be in place first.
    prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestHostsPane test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_hosts_pane.moc"
