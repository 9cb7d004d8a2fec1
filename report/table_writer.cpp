#include "report/table_writer.h"

#include <QFileInfo>

namespace report {

Format formatForFileName(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return Format::Csv;
    if (suffix == QLatin1String("json"))
        return Format::Json;
    return Format::Text;
}

QByteArray csvRecord(std::span<const QString> fields)
{
    QByteArray out;
    bool first = true;
    for (const QString& field : fields) {
        if (!first)
            out += ',';
        first = false;
        const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
                           || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))
                           || (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
        if (quote) {
            out += '"';
            out += field.toUtf8().replace("\"", "\"\"");
            out += '"';
        } else {
            out += field.toUtf8();
        }
    }
    out += "\r\n";
    return out;
}

QByteArray jsonString(const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

TableWriter::TableWriter(QIODevice& device, Format format, QStringList columns, TableOrigin origin)
    : device_(device), format_(format), columns_(std::move(columns)), origin_(std::move(origin))
{
}

bool TableWriter::write(const QByteArray& bytes)
{
    return device_.write(bytes) == bytes.size();
}

bool TableWriter::begin()
{
    switch (format_) {
    case Format::Csv: {
        QStringList header = columns_;
        header << QStringLiteral("Answered");
        return write(csvRecord(header));
    }
    case Format::Json: {
        QByteArray head = "{\n  \"command\": " + jsonString(origin_.command) + ",\n  \"target\": "
                          + jsonString(origin_.target) + ",\n  \"started\": ";
        head += origin_.started.isValid()
                    ? jsonString(origin_.started.toOffsetFromUtc(origin_.started.offsetFromUtc())
                                     .toString(Qt::ISODate))
                    : QByteArray("null");
        head += ",\n  \"columns\": [";
        for (const QString& column : columns_)
            head += jsonString(column) + ", ";
        head += "\"Answered\"],\n  \"rows\": [";
        return write(head);
    }
    case Format::Text:
        return true;
    }
    return false;
}

bool TableWriter::row(std::span<const QString> cells, bool answered)
{
    QStringList fields;
    fields.reserve(columns_.size() + 1);
    for (qsizetype i = 0; i < columns_.size(); ++i)
        fields << (std::size_t(i) < cells.size() ? cells[std::size_t(i)] : QString());
    ++rows_;
    switch (format_) {
    case Format::Csv:
        fields << (answered ? QStringLiteral("yes") : QStringLiteral("no"));
        return write(csvRecord(fields));
    case Format::Json: {
        // Rows are arrays in the order of "columns": a million rows stay a third the size
        // they would be with every column's name repeated.
        QByteArray line = rows_ == 1 ? "\n    [" : ",\n    [";
        for (const QString& field : fields) {
            line += jsonString(field);
            line += ", ";
        }
        line += answered ? "true]" : "false]";
        return write(line);
    }
    case Format::Text:
        return write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
    }
    return false;
}

bool TableWriter::end()
{
    if (format_ == Format::Json)
        return write(rows_ ? "\n  ]\n}\n" : "]\n}\n");
    return true;
}

bool TableWriter::end(const QString& member, const QByteArray& json)
{
    if (format_ != Format::Json)
        return true;
    return write((rows_ ? QByteArray("\n  ],\n  ") : QByteArray("],\n  ")) + jsonString(member) + ": " + json + "\n}\n");
}

bool writeTextLine(QIODevice& device, const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    return device.write(bytes) == bytes.size();
}

} // namespace report
