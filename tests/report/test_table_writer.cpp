#include <QtTest>

#include "report/table_writer.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

// Reads CSV records back (RFC 4180: quoted fields, doubled quotes, CR LF between records).
static QList<QStringList> parseCsv(const QByteArray& bytes)
{
    QList<QStringList> records;
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            fields << QString::fromUtf8(field);
            field.clear();
            records << fields;
            fields.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

// A device that takes the first `room` bytes and refuses the rest, as a full disk does.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override
    {
        if (room_ <= 0)
            return -1;
        const qint64 n = std::min(len, room_);
        room_ -= n;
        return n;
    }

private:
    qint64 room_;
};

class TestTableWriter : public QObject {
    Q_OBJECT

    const QStringList columns{"?", "#", "IP Address", "Hostname", "Time (ms)", "Percent"};

private slots:
    void fileNamesChooseTheFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << "/tmp/a.csv" << int(report::Format::Csv);
        QTest::newRow("upper JSON") << "/tmp/a.JSON" << int(report::Format::Json);
        QTest::newRow("txt") << "/tmp/a.txt" << int(report::Format::Text);
        QTest::newRow("no suffix") << "/tmp/a" << int(report::Format::Text);
        QTest::newRow("csv folder, json file") << "/tmp/x.csv/a.json" << int(report::Format::Json);
    }
    void fileNamesChooseTheFormat()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QCOMPARE(int(report::formatForFileName(name)), format);
    }

    // Host names with commas, quotes, line breaks, blanks and non-ASCII text survive a
    // round trip; plain fields stay unquoted.
    void csvReadsBackField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << "alpha.qm.test" << QByteArray("alpha.qm.test");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("comma") << "router, second floor" << QByteArray("\"router, second floor\"");
        QTest::newRow("quotes") << "the \"big\" one" << QByteArray("\"the \"\"big\"\" one\"");
        QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
        QTest::newRow("CR") << "a\rb" << QByteArray("\"a\rb\"");
        QTest::newRow("leading blank") << " x" << QByteArray("\" x\"");
        QTest::newRow("umlaut") << QString::fromUtf8("bücher") << QByteArray("bücher");
    }
    void csvReadsBackField()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, written);
        const std::vector<QString> record{QStringLiteral("!"), field, QStringLiteral("z")};
        const QByteArray bytes = report::csvRecord(record);
        QCOMPARE(bytes, "!," + written + ",z\r\n");
        const auto back = parseCsv(bytes);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0], (QStringList{"!", field, "z"}));
    }

    void csvTableHasHeaderAndRows()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        report::TableWriter w(buffer, report::Format::Csv, columns);
        QVERIFY(w.begin());
        const std::vector<QString> a{"!", "1", "127.0.0.1", "local, \"host\"", "0", "100%"};
        const std::vector<QString> b{".", "2", "127.0.0.2"}; // short row: the rest empty
        QVERIFY(w.row(a, true));
        QVERIFY(w.row(b, false));
        QVERIFY(w.end());
        const auto back = parseCsv(buffer.data());
        QCOMPARE(back.size(), 3);
        QCOMPARE(back[0], columns + QStringList{"Answered"});
        QCOMPARE(back[1], (QStringList{"!", "1", "127.0.0.1", "local, \"host\"", "0", "100%", "yes"}));
        QCOMPARE(back[2], (QStringList{".", "2", "127.0.0.2", "", "", "", "no"}));
    }

    void jsonTableReadsBack_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("no rows") << 0;
        QTest::newRow("one row") << 1;
        QTest::newRow("three rows") << 3;
    }
    void jsonTableReadsBack()
    {
        QFETCH(int, rows);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const QDateTime started(QDate(2026, 12, 15), QTime(9, 30, 5), Qt::OffsetFromUTC, 3600);
        report::TableWriter w(buffer, report::Format::Json, columns,
                              {QStringLiteral("ping"), QStringLiteral("a \"quoted\"\tname\x01"), started});
        QVERIFY(w.begin());
        for (int i = 0; i < rows; ++i) {
            const std::vector<QString> r{"!", QString::number(i + 1), "10.201.20.2", "x\\y", "3", "100%"};
            QVERIFY(w.row(r, i % 2 == 0));
        }
        QVERIFY(w.end());

        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(buffer.data(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject o = doc.object();
        QCOMPARE(o["command"].toString(), "ping");
        QCOMPARE(o["target"].toString(), QString("a \"quoted\"\tname\x01"));
        QCOMPARE(QDateTime::fromString(o["started"].toString(), Qt::ISODate), started);
        QCOMPARE(o["started"].toString(), "2026-12-15T09:30:05+01:00");
        QCOMPARE(o["columns"].toArray().toVariantList(), QVariant(columns + QStringList{"Answered"}).toList());
        const QJsonArray array = o["rows"].toArray();
        QCOMPARE(array.size(), rows);
        for (int i = 0; i < rows; ++i) {
            const QJsonArray r = array[i].toArray();
            QCOMPARE(r.size(), columns.size() + 1);
            QCOMPARE(r[1].toString(), QString::number(i + 1));
            QCOMPARE(r[3].toString(), "x\\y");
            QCOMPARE(r[6].toBool(), i % 2 == 0);
        }
    }

    void jsonWithoutOriginHasNullStart()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        report::TableWriter w(buffer, report::Format::Json, columns);
        QVERIFY(w.begin() && w.end());
        const QJsonObject o = QJsonDocument::fromJson(buffer.data()).object();
        QVERIFY(o["started"].isNull());
        QCOMPARE(o["command"].toString(), "");
    }

    // A refused write is reported by the call that made it, in each format and phase.
    void fullDeviceIsReported_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("inHead"); // the room ends inside the head, else inside the first row
        QTest::newRow("csv header") << int(report::Format::Csv) << true;
        QTest::newRow("csv row") << int(report::Format::Csv) << false;
        QTest::newRow("json head") << int(report::Format::Json) << true;
        QTest::newRow("json row") << int(report::Format::Json) << false;
    }
    void fullDeviceIsReported()
    {
        QFETCH(int, format);
        QFETCH(bool, inHead);
        QBuffer head;
        head.open(QIODevice::WriteOnly);
        QVERIFY(report::TableWriter(head, report::Format(format), columns).begin());
        const qint64 room = inHead ? head.size() / 2 : head.size() + 5;

        FullDevice device(room);
        report::TableWriter w(device, report::Format(format), columns);
        const std::vector<QString> r{"!", "1", "127.0.0.1", "localhost", "0", "100%"};
        QCOMPARE(w.begin(), !inHead);
        if (!inHead)
            QVERIFY(!w.row(r, true));
    }

    void textLinesEndInLineFeed()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(report::writeTextLine(buffer, QStringLiteral("PING; Sending 64bytes")));
        QVERIFY(report::writeTextLine(buffer, QString::fromUtf8(" --> bücher")));
        QCOMPARE(buffer.data(), QByteArray("PING; Sending 64bytes\n --> bücher\n"));
    }
};

QTEST_GUILESS_MAIN(TestTableWriter)
#include "test_table_writer.moc"
