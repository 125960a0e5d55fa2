/*
 * Writes rows of report texts to XLSX, ODS, ODT and RTF, one function per format, each working
 * from the complete table in memory. Both spreadsheet writers pass each text through ReadNumber,
 * which decides between a number cell and a text cell; the ODT and RTF writers keep texts as text.
 * Rows may differ in length, and each writer handles that in its own way. The result is the return
 * value, and the reason for a reported failure goes to error when that pointer is not null.
 */
#include "admin/reports/ReportExport.h"

#include <KZip>
#include <QFile>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QXmlStreamWriter>

#include <xlsxwriter.h>

bool ReadNumber(const QString& text, double* number)
{
    static const QRegularExpression decimal(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
    QString t = text.trimmed();
    if (!decimal.match(t).hasMatch())
        return false;
    bool ok = false;
    double v = t.toDouble(&ok);
    if (ok && number)
        *number = v;
    return ok;
}

bool WriteXlsx(const TBandRows& rows, const QString& path, QString* error)
{
    QByteArray file = QFile::encodeName(path);
    // libxlsxwriter collects the cells in memory and writes the file in workbook_close, so a path
    // that cannot be written shows up there, not at this check.
    lxw_workbook* book = workbook_new(file.constData());
    if (!book) {
        if (error)
            *error = QStringLiteral("не удалось создать файл ") + path;
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            double number = 0;
            if (ReadNumber(rows[r][c], &number)) {
                worksheet_write_number(sheet, r, c, number, nullptr);
            } else {
                QByteArray text = rows[r][c].toUtf8();
                worksheet_write_string(sheet, r, c, text.constData(), nullptr);
            }
        }
    }
    // This also frees the book, even on failure, so book and sheet must not be used afterwards.
    lxw_error rc = workbook_close(book);
    if (rc != LXW_NO_ERROR) {
        if (error)
            *error = QString::fromUtf8(lxw_strerror(rc));
        return false;
    }
    return true;
}

namespace {
bool ZipFile(KZip& zip, const char* name, const QByteArray& data)
{
    return zip.writeFile(QString::fromLatin1(name), data);
}

QByteArray OdsContent(const TBandRows& rows)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("office:document-content"));
    w.writeAttribute(QStringLiteral("xmlns:office"),
                     QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0"));
    w.writeAttribute(QStringLiteral("xmlns:table"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0"));
    w.writeAttribute(QStringLiteral("xmlns:text"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0"));
    w.writeAttribute(QStringLiteral("office:version"), QStringLiteral("1.2"));
    w.writeStartElement(QStringLiteral("office:body"));
    w.writeStartElement(QStringLiteral("office:spreadsheet"));
    w.writeStartElement(QStringLiteral("table:table"));
    w.writeAttribute(QStringLiteral("table:name"), QStringLiteral("Отчет"));
    for (const QStringList& row : rows) {
        w.writeStartElement(QStringLiteral("table:table-row"));
        for (const QString& cell : row) {
            w.writeStartElement(QStringLiteral("table:table-cell"));
            double number = 0;
            if (ReadNumber(cell, &number)) {
                w.writeAttribute(QStringLiteral("office:value-type"), QStringLiteral("float"));
                // Spreadsheets calculate with this value, while the paragraph below keeps the text
                // as printed: "450.50" gets the value 450.5 and the paragraph "450.50". Seventeen
                // significant digits are enough to restore any double exactly.
                w.writeAttribute(QStringLiteral("office:value"), QString::number(number, 'g', 17));
            } else {
                w.writeAttribute(QStringLiteral("office:value-type"), QStringLiteral("string"));
            }
            w.writeTextElement(QStringLiteral("text:p"), cell);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    // Also closes the four elements still open, from table:table up to the root.
    w.writeEndDocument();
    return out;
}
} // namespace

bool WriteOds(const TBandRows& rows, const QString& path, QString* error)
{
    KZip zip(path);
    if (!zip.open(QIODevice::WriteOnly)) {
        if (error)
            *error = zip.errorString();
        return false;
    }
    // The mimetype entry comes first and uncompressed, as readers expect.
    zip.setCompression(KZip::NoCompression);
    bool ok = ZipFile(zip, "mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    zip.setCompression(KZip::DeflateCompression);
    ok = ok && ZipFile(zip, "META-INF/manifest.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                       "manifest:version=\"1.2\">\n"
                       " <manifest:file-entry manifest:full-path=\"/\" "
                       "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
                       " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
                       "</manifest:manifest>\n");
    ok = ok && ZipFile(zip, "content.xml", OdsContent(rows));
    // close stands first so that it runs even after an entry has failed; with ok first, && would
    // skip it.
    ok = zip.close() && ok;
    if (!ok && error)
        *error = zip.errorString();
    return ok;
}

bool WriteOdt(const TBandRows& rows, const QString& path, QString* error)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    // A text table is rectangular, so the longest row sets its width and shorter rows leave blank
    // cells at the right: rows of 3, 1 and 2 texts make three columns. Starting at 1 keeps the
    // table valid when every row is empty.
    int columns = 1;
    for (const QStringList& row : rows)
        columns = std::max(columns, int(row.size()));
    if (!rows.isEmpty()) {
        QTextTableFormat format;
        format.setBorder(0.5);
        format.setCellPadding(2);
        QTextTable* table = cursor.insertTable(rows.size(), columns, format);
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                table->cellAt(r, c).firstCursorPosition().insertText(rows[r][c]);
    }
    QTextDocumentWriter writer(path, "odf");
    if (!writer.write(&doc)) {
        if (error)
            *error = QStringLiteral("не удалось записать файл ") + path;
        return false;
    }
    return true;
}

namespace {
// RTF text: the specials escaped, everything beyond ASCII as \uN? with a '?' fallback.
QByteArray RtfText(const QString& text)
{
    QByteArray out;
    // Goes by UTF-16 units, so a character beyond U+FFFF becomes two escapes, one for each
    // surrogate.
    for (QChar ch : text) {
        ushort u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            // The space ends the control word and is not printed; without it a following letter
            // would be read as part of the word.
            out += "\\line ";
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(short(u)) + '?';
        }
    }
    return out;
}
} // namespace

bool WriteRtf(const TBandRows& rows, const QString& path, QString* error)
{
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\n"
                     "\\paperw11906\\paperh16838\\margl567\\margr567\\margt567\\margb567\\f0\\fs20\n";
    // In twips, 1/1440 inch: the paper width less both side margins leaves 10772.
    constexpr int kTextWidth = 11906 - 2 * 567;
    for (const QStringList& row : rows) {
        // Such a row would define no cells, so it is left out here, while WriteOdt keeps it as a
        // blank table row.
        if (row.isEmpty())
            continue;
        out += "\\trowd\\trgaph60";
        // \cellx gives a cell's right edge, not its width: three texts end at 3590, 7181 and
        // 10772. Multiplying before dividing makes the last edge meet the full text width.
        for (int c = 1; c <= row.size(); ++c)
            out += "\\cellx" + QByteArray::number(kTextWidth * c / int(row.size()));
        out += '\n';
        for (const QString& cell : row) {
            out += "\\pard\\intbl ";
            out += RtfText(cell);
            out += "\\cell\n";
        }
        out += "\\row\n";
    }
    out += "}\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
