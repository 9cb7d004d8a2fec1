// The asynchronous resolver on names that need no name server: dotted text and the hosts
// file. Lookups through the lab's name servers are in test_resolver_lab.cpp.
#include <QtTest>

#include <QDir>

#include "netaddr/async_resolver.h"
#include "platform/guard.h"

#include <arpa/inet.h>

#include <map>
#include <set>
#include <memory>
#include <thread>

using netaddr::AsyncResolver;
using netaddr::LookupResult;

namespace {

struct Delivery {
    AsyncResolver::Handle handle = 0;
    LookupResult result;
    std::thread::id thread;
};

std::uint32_t addr(const char* dotted)
{
    return inet_addr(dotted);
}

// The threads of this process now.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

class TestAsyncResolver : public QObject {
    Q_OBJECT
    int baseThreads = 0;

private slots:
    void initTestCase() { baseThreads = threadCount(); }
    void resolves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("dotted") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("short dotted") << "127.1" << "127.0.0.1";
        QTest::newRow("all ones is an address to the resolver") << "255.255.255.255" << "255.255.255.255";
        QTest::newRow("hosts file") << "localhost" << "127.0.0.1";
    }
    void resolves()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        AsyncResolver resolver;
        std::vector<Delivery> got;
        bool insideStart = true;
        bool calledInsideStart = false;
        const auto h = resolver.start(name.toStdString(), [&](AsyncResolver::Handle handle, const LookupResult& r) {
            calledInsideStart = insideStart;
            got.push_back({handle, r, std::this_thread::get_id()});
        });
        insideStart = false;
        QVERIFY(h != 0);
        QVERIFY(resolver.pending(h));
        QTRY_COMPARE(got.size(), size_t(1));
        QVERIFY(!calledInsideStart);
        QCOMPARE(got[0].handle, h);
        QCOMPARE(got[0].thread, std::this_thread::get_id());
        QCOMPARE(got[0].result.error, 0);
        QVERIFY(!got[0].result.addresses.empty());
        QCOMPARE(got[0].result.addresses[0], addr(address.toLatin1().constData()));
        QVERIFY(!resolver.pending(h));
        QVERIFY(!resolver.cancel(h)); // no longer pending
    }

    // The reason a log line gives for each resolver error; none for success, a cancel or a
    // number that is not the resolver's.
    void errorText_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such name") << int(netaddr::WSAHOST_NOT_FOUND) << "no such name";
        QTest::newRow("temporary failure") << int(netaddr::WSATRY_AGAIN) << "the name server didn't answer";
        QTest::newRow("unrecoverable") << int(netaddr::WSANO_RECOVERY) << "the name server failed";
        QTest::newRow("no IPv4 address") << int(netaddr::WSANO_DATA) << "no address of this family";
        QTest::newRow("success") << 0 << "";
        QTest::newRow("cancelled") << int(netaddr::WSAEINTR_CANCELLED) << "";
        QTest::newRow("other") << 11005 << "";
    }
    void errorText()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(netaddr::ResolverErrorText(error)), text);
    }

    // International names go to the name servers in their ASCII form and come back in their
    // own characters; ASCII names pass unchanged both ways, letter case and all.
    void internationalNames_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("asked"); // empty: can't be asked for
        QTest::addColumn<QByteArray>("shown"); // what the asked form is shown as
        QTest::newRow("international") << QByteArray("b\xc3\xbc" "cher.example") << QByteArray("xn--bcher-kva.example")
                                       << QByteArray("b\xc3\xbc" "cher.example");
        QTest::newRow("capitals") << QByteArray("B\xc3\x9c" "CHER.Example") << QByteArray("xn--bcher-kva.example")
                                  << QByteArray("b\xc3\xbc" "cher.example");
        QTest::newRow("ASCII kept as typed") << QByteArray("Target.QM.test") << QByteArray("Target.QM.test")
                                             << QByteArray("Target.QM.test");
        QTest::newRow("underscore") << QByteArray("_srv.qm.test") << QByteArray("_srv.qm.test")
                                    << QByteArray("_srv.qm.test");
        QTest::newRow("not UTF-8") << QByteArray("b\xfc" "cher.example") << QByteArray() << QByteArray();
        QTest::newRow("bad encoded label shown as held") << QByteArray("xn--.example") << QByteArray("xn--.example")
                                                         << QByteArray("xn--.example");
    }
    void internationalNames()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, asked);
        QFETCH(QByteArray, shown);
        const std::string ascii = netaddr::NameForLookup(given.toStdString());
        QCOMPARE(QByteArray::fromStdString(ascii), asked);
        if (!asked.isEmpty())
            QCOMPARE(QByteArray::fromStdString(netaddr::NameForDisplay(ascii)), shown);
    }

    void embeddedZeroIsNoSuchName()
    {
        AsyncResolver resolver;
        int error = -1;
        resolver.start(std::string("localhost\0.evil", 15), [&](auto, const LookupResult& r) { error = r.error; });
        QTRY_COMPARE(error, int(netaddr::WSAHOST_NOT_FOUND));
    }

    // Cancelling and replacing forget the handle: the late result never reaches anyone.
    void cancelForgets()
    {
        AsyncResolver resolver;
        int first = 0, second = 0;
        const auto h1 = resolver.start("localhost", [&](auto, const LookupResult&) { ++first; });
        const auto h2 = resolver.start("127.0.0.1", [&](auto, const LookupResult&) { ++second; });
        QVERIFY(h1 != h2);
        QVERIFY(resolver.cancel(h1));
        QVERIFY(!resolver.pending(h1));
        QVERIFY(!resolver.cancel(h1));
        QVERIFY(resolver.pending(h2));
        QTRY_COMPARE(second, 1);
        // Give the first worker's result every chance to arrive, then check it was dropped.
        const auto h3 = resolver.start("localhost", [&](auto, const LookupResult&) { ++second; });
        QTRY_COMPARE(second, 2);
        QCoreApplication::processEvents();
        QCOMPARE(first, 0);
        QVERIFY(!resolver.pending(h3));
    }

    // Destroying the resolver with lookups in flight neither waits nor calls back, and the
    // workers that finish afterwards touch nothing of it (the sanitizer build checks that).
    void destroyWithPending()
    {
        int calls = 0;
        for (int i = 0; i < 20; ++i) {
            auto resolver = std::make_unique<AsyncResolver>();
            resolver->start("localhost", [&](auto, const LookupResult&) { ++calls; });
            resolver->start("127.0.0.1", [&](auto, const LookupResult&) { ++calls; });
            if (i % 2)
                QThread::usleep(200); // let some workers post before the destruction
            resolver.reset();
        }
        // A fresh lookup's delivery shows the loop has run past everything posted before.
        AsyncResolver probe;
        bool done = false;
        probe.start("localhost", [&](auto, const LookupResult&) { done = true; });
        QTRY_VERIFY(done);
        QThread::msleep(50);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // A burst of 1,000 lookups (address literals and a hosts-file name, none asks a name
    // server) with a third cancelled as soon as started: never more threads than the pool's,
    // every other lookup delivered exactly once with its own answer, no cancelled one ever,
    // and the threads gone with the resolver.
    void burstStaysInPool()
    {
        QTRY_COMPARE(threadCount(), baseThreads); // earlier tests' workers have ended
        constexpr int Count = 1000;
        auto owned = std::make_unique<AsyncResolver>();
        AsyncResolver& resolver = *owned;
        int most = threadCount();
        const auto sample = [&] { most = std::max(most, threadCount()); };
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(1);

        std::map<AsyncResolver::Handle, std::uint32_t> expected; // of the lookups kept
        std::set<AsyncResolver::Handle> cancelled;
        std::map<AsyncResolver::Handle, int> deliveries;
        std::map<AsyncResolver::Handle, LookupResult> results;
        for (int i = 0; i < Count; ++i) {
            const bool hostsFile = i % 10 == 0;
            const std::string name =
                hostsFile ? "localhost" : "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            const auto h = resolver.start(name, [&](AsyncResolver::Handle handle, const LookupResult& r) {
                ++deliveries[handle];
                results[handle] = r;
                sample();
            });
            QVERIFY(h != 0);
            if (i % 3 == 2) {
                QVERIFY(resolver.cancel(h));
                QVERIFY(!resolver.pending(h));
                cancelled.insert(h);
            } else {
                expected[h] = addr(hostsFile ? "127.0.0.1" : name.c_str());
            }
            if (i % 50 == 0)
                sample();
        }
        sample();
        QVERIFY2(most <= baseThreads + AsyncResolver::MaxThreads, qPrintable(QString::number(most - baseThreads)));
        QTRY_COMPARE(deliveries.size(), expected.size());
        // One more lookup, started last, delivered last: everything posted before it has run.
        bool probed = false;
        resolver.start("127.0.0.1", [&](auto, const LookupResult&) { probed = true; });
        QTRY_VERIFY(probed);
        QCoreApplication::processEvents();
        sampler.stop();
        QVERIFY2(most <= baseThreads + AsyncResolver::MaxThreads, qPrintable(QString::number(most - baseThreads)));
        QVERIFY(most > baseThreads); // the lookups did run on threads of their own
        QCOMPARE(deliveries.size(), expected.size());
        for (const auto& [h, address] : expected) {
            QCOMPARE(deliveries[h], 1);
            QCOMPARE(results[h].error, 0);
            QCOMPARE(results[h].addresses.at(0), address);
            QVERIFY(!resolver.pending(h));
        }
        for (const auto h : cancelled)
            QVERIFY(!deliveries.count(h));
        QCOMPARE(resolver.queued(), std::size_t(0));
        owned.reset();
        QTRY_COMPARE(threadCount(), baseThreads); // idle workers end with their resolver
    }

    // Destroying the resolver with a full queue: nothing of it is delivered, the queued lookups
    // never start, and its threads end with the lookups they had (the sanitizer build checks
    // that none of them touches the resolver).
    void destroyWithFullQueue()
    {
        QTRY_COMPARE(threadCount(), baseThreads);
        int calls = 0;
        auto resolver = std::make_unique<AsyncResolver>();
        for (int i = 0; i < 1000; ++i)
            resolver->start("localhost", [&](auto, const LookupResult&) { ++calls; });
        QVERIFY(resolver->queued() > 0);
        resolver.reset();
        QVERIFY(threadCount() <= baseThreads + AsyncResolver::MaxThreads);
        QTRY_COMPARE(threadCount(), baseThreads);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void exceptionInCallbackGoesToErrorBox()
    {
        std::vector<std::string> box;
        const auto previous = platform::setErrorReporter([&](const std::string& m) { box.push_back(m); });
        AsyncResolver resolver;
        resolver.start("127.0.0.1", [](auto, const LookupResult&) { throw std::runtime_error("handler failed"); });
        QTRY_COMPARE(box.size(), size_t(1));
        QCOMPARE(box[0], std::string("handler failed"));
        platform::setErrorReporter(previous);
    }

    // The owner's thread is the thread the resolver lives in, not the main thread.
    void deliversOnOwnerThread()
    {
        QThread worker;
        worker.start();
        auto* resolver = new AsyncResolver;
        resolver->moveToThread(&worker);
        std::atomic<bool> done{false};
        std::thread::id deliveredOn;
        std::thread::id ownerThread;
        QMetaObject::invokeMethod(resolver, [&] {
            ownerThread = std::this_thread::get_id();
            resolver->start("localhost", [&](auto, const LookupResult&) {
                deliveredOn = std::this_thread::get_id();
                done = true;
            });
        });
        QTRY_VERIFY(done.load());
        QCOMPARE(deliveredOn, ownerThread);
        QVERIFY(deliveredOn != std::this_thread::get_id());
        QMetaObject::invokeMethod(resolver, [resolver] { delete resolver; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }
};

QTEST_GUILESS_MAIN(TestAsyncResolver)
#include "test_async_resolver.moc"
