#pragma once
// Writers of exported results: the statistics list as CSV or JSON, the log as plain text.
// They write row by row to any QIODevice, so an export of a million rows never holds more
// than one row in memory; the caller decides how many rows go per turn of its event loop.
//
// Every cell is written as the text the list shows: nothing is formatted by locale, so a
// number carries a dot as decimal separator wherever the program runs.
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

namespace report {

enum class Format { Text, Csv, Json };

// The format an export file name asks for by its suffix (case-insensitive): .csv, .json,
// anything else text.
Format formatForFileName(const QString& fileName);

// What the list holds: which command filled it, against what, since when.
struct TableOrigin {
    QString command; // "ping", "trace", "scanner", "ports", or empty when no command has run
    QString target;
    QDateTime started; // invalid when unknown
};

// One CSV record: fields quoted where they hold a comma, a quote, a line break or leading or
// trailing blanks, quotes doubled; lines end in CR LF.
QByteArray csvRecord(std::span<const QString> fields);

// A JSON string literal of text, with every control character escaped.
QByteArray jsonString(const QString& text);

// Streams one table. CSV: a header record with the columns and "Answered", then one record
// per row ("yes"/"no" last). JSON: an object with "command", "target", "started" (ISO 8601
// with offset, or null), "columns" (the columns and "Answered") and "rows", each row an array
// of its texts in column order ending in true or false.
// begin() writes what comes before the rows, row() one row (as many
// cells as there are columns; missing ones are empty), end() what closes the document.
// Each returns false as soon as the device refuses a write.
class TableWriter {
public:
    TableWriter(QIODevice& device, Format format, QStringList columns, TableOrigin origin = {});

    bool begin();
    bool row(std::span<const QString> cells, bool answered);
    bool end();
    // JSON only: closes the rows, then one more member of the object (name and a JSON value,
    // written as given) before the document's end; the other formats end as end() does.
    bool end(const QString& member, const QByteArray& json);

private:
    bool write(const QByteArray& bytes);

    QIODevice& device_;
    Format format_;
    QStringList columns_;
    TableOrigin origin_;
    qint64 rows_ = 0;
};

// One line of the log as the text export writes it (LF line ends).
bool writeTextLine(QIODevice& device, const QString& line);

} // namespace report
