#pragma once
// A main window over a store file of its own, with the error box replaced by a list of
// messages, and helpers to prepare the host book and read the pane.
#include "app/form_pingmain.h"
#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "hostbook/host_store.h"
#include "platform/guard.h"
#include "platform/registry_store.h"
#include "platform/widgets/log_view.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <utility>

struct HostsFixture {
    QTemporaryDir dir;
    QString store;
    QStringList errors;
    std::unique_ptr<Tform_pingmain> form;
    int n = 0;

    // A fresh store; the window made afterwards reads it.
    void freshStore()
    {
        store = dir.filePath(QStringLiteral("s%1/registry.sqlite").arg(++n));
        qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(store));
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(dir.filePath(QStringLiteral("protect.key"))));
    }

    // Writes a host's values as given, as raw REG_SZ texts (no checks, any type code).
    void put(const QString& name, const QString& type, const QString& address,
             const QStringList& mail = {})
    {
        platform::RegistryStore raw(store);
        raw.createKey(hostbook::HostPath(name));
        if (!type.isNull())
            raw.setValue(hostbook::HostPath(name), "type", platform::RegType::Sz, type.toUtf8());
        raw.setValue(hostbook::HostPath(name), "address", platform::RegType::Sz, address.toUtf8());
        const char* names[] = {"mail_port", "mail_user", "mail_pass"};
        for (int i = 0; i < mail.size() && i < 3; ++i)
            raw.setValue(hostbook::HostPath(name), names[i], platform::RegType::Sz, mail[i].toUtf8());
    }

    // A window over a fresh store holding these standard hosts (name, address).
    void createWithBook(const QList<std::pair<QString, QString>>& book)
    {
        freshStore();
        for (const auto& [name, address] : book)
            put(name, "1", address);
        create();
    }

    void create()
    {
        errors.clear();
        platform::setErrorReporter([this](const std::string& m) { errors << QString::fromStdString(m); });
        form = std::make_unique<Tform_pingmain>();
        form->localHostName = [] { return std::optional<std::string>("testhost"); };
        form->localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    }

    void destroy()
    {
        form.reset();
        platform::setErrorReporter({});
    }

    // Whether everything asked of the host book (loads, stores, deletes) has been answered,
    // within a few seconds more than the store's busy time-out.
    bool settled() const
    {
        return QTest::qWaitFor([this] { return form->host_book->pending() == 0; }, 15000);
    }

    // LoadHosts as a handler runs it (an exception goes to the error box), until its answer
    // has filled the pane.
    void load()
    {
        platform::guarded([this] { form->LoadHosts(); });
        QVERIFY(settled());
    }

    QTreeWidget* pane() const { return form->hosts; }

    // Every line of the window's log.
    QStringList logLines() const
    {
        QStringList out;
        for (qsizetype i = 0; i < form->info->lineCount(); ++i)
            out << form->info->lineAt(i);
        return out;
    }

    // The statistics list's rows, as the scanner fills them: lit once answered.
    QTreeWidget* stats() const { return form->stats; }
    QTreeWidgetItem* row(int i) const { return stats()->topLevelItem(i); }
    bool lit(int i) const
    {
        return row(i)->icon(0).cacheKey() == form->image_hosts->icon(TImageList::imgAnswered).cacheKey();
    }
    bool answered(int i) const { return row(i)->text(4) != "START" && lit(i); }
    QStringList captions() const
    {
        QStringList out;
        for (int i = 0; i < pane()->topLevelItemCount(); ++i)
            out << pane()->topLevelItem(i)->text(0);
        return out;
    }
    QTreeWidgetItem* item(const QString& caption) const
    {
        for (int i = 0; i < pane()->topLevelItemCount(); ++i)
            if (pane()->topLevelItem(i)->text(0) == caption)
                return pane()->topLevelItem(i);
        return nullptr;
    }
    void select(const QStringList& captions) const
    {
        pane()->clearSelection();
        for (const QString& c : captions)
            if (QTreeWidgetItem* i = item(c))
                i->setSelected(true);
    }
};
