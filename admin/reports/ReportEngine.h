// TReportEngine: the console's report layer, held by the data module
// (TDM::frReport). Templates are ".fr3" files: a small XML wrapper of ours
// naming the template's data (a dataset the console offers, or its own query
// with parameters) around the report engine's own XML. The rest of the
// console talks to reports only through this header.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

#include "admin/base/DataModule.h"

class ORODocument;
class QDialog;

// Rows handed to a template. Every numeric field F also offers "TotalF", the
// sum over all rows, and "RowCount": totals for report footers.
struct TReportRows {
    TRows rows;
    QStringList fields; // when rows is empty; otherwise taken from the rows
};

// A value the template's own query asks for (one '?' each, in order).
struct TReportParameter {
    QString name;
    QString caption;
    QString type; // "date", "integer" or "text"
    QVariant value;
};

enum class TExportFormat { Pdf, Xlsx, Ods, Odt, Rtf };

class TReportEngine : public QObject {
    Q_OBJECT
public:
    explicit TReportEngine(QObject* parent = nullptr);
    ~TReportEngine() override;

    // Datasets the console offers to templates while they exist. count says
    // how many rows provider would give without reading them (-1: failed);
    // sample gives rows already at hand, enough for the designer's field
    // names (without it the designer reads the whole dataset).
    void SetDataset(const QString& name, std::function<TReportRows()> provider, std::function<qint64()> count,
                    std::function<TReportRows()> sample = nullptr);
    void RemoveDataset(const QString& name);
    bool HasDataset(const QString& name) const { return datasets_.count(name) > 0; }

    // Design mode: a chosen report opens in the designer instead of running.
    bool DesignMode = false;
    // Folder holding "orders/" and "other/"; by default "reports" beside the program.
    QString ReportRoot;
    // ReportRoot + "/" + kind + "/".
    QString ReportFolder(const QString& kind) const;

    // The template in the engine. Clear leaves an empty template (A4 portrait,
    // 10 mm margins) whose file name is set by the caller.
    void Clear();
    bool LoadFromFile(const QString& path, QString* error = nullptr);
    bool SaveToFile(const QString& path, QString* error = nullptr) const;
    QString FileName;
    QString ReportName;
    // What the template prints: a dataset name, or its own query.
    QString DatasetName() const { return dataset_; }
    void SetDatasetName(const QString& name) { dataset_ = name; }
    QString Query() const { return query_; }
    void SetQuery(const QString& sql) { query_ = sql; }
    QVector<TReportParameter>& Parameters() { return parameters_; }
    // The report engine's own XML of the template.
    QString TemplateXml() const;
    // The fields the template prints (a total "TotalF" names F too); empty
    // when its expressions or script may read any field.
    QStringList UsedFields() const;
    bool SetTemplateXml(const QString& xml);

    // Asks the parameter values before a run; false cancels. Tests replace it.
    std::function<bool(QVector<TReportParameter>&, QWidget*)> AskParameters;

    // Generates the pages anew. When asking, the parameters come first, then,
    // for more rows than the data link's reportrows, whether to build a
    // report that large (declined: nothing is read or built, false).
    // Failures are shown by the engine's error display and returned as false.
    bool PrepareReport(QWidget* parent = nullptr, bool askParameters = true);
    // What the engine's pages of one printed row take in memory (with the
    // row itself), as a print or an export builds them; a preview keeps its
    // pages compact and needs a quarter of it.
    static constexpr qint64 kBytesPerRow = 7000;
    // The question for a report of rows rows.
    static QString SizeQuestion(qint64 rows);
    int PageCount() const;
    // Texts of the rendered bands, page headers and footers left out: each
    // band one row, its texts left to right.
    QVector<QStringList> BandRows() const;
    // The same texts on a grid for spreadsheets: one row per printed line,
    // each text in the column of the detail text it stands over or under.
    QVector<QStringList> SheetRows() const;
    // Prepares and writes the file in the format.
    bool Export(TExportFormat format, const QString& path, QWidget* parent = nullptr, bool askParameters = true);
    static QString FormatFilter(TExportFormat format);
    static QString Extension(TExportFormat format); // ".pdf"
    // The report's name with the type's extension, in the folder of the last
    // export or the user's documents; never in the template folders.
    QString ProposedExportPath(TExportFormat format) const;
    bool InTemplateFolders(const QString& path) const;

    // The preview (print, export, page moves) and the designer, modal; the
    // Create functions give the dialog unshown, for tests and screenshots.
    void ShowReport(QWidget* parent = nullptr);
    void DesignReport(QWidget* parent = nullptr);
    // The preview of the last PrepareReport (its pages are taken over).
    QDialog* CreatePreview(QWidget* parent);
    // Reads the rows (asking as PrepareReport does) and builds the preview's
    // pages a slice of rows at a time, in a compact form; nullptr when
    // declined or failed (shown).
    QDialog* OpenPreview(QWidget* parent, bool askParameters = true);
    // Pages carry "Страница N из M" at their foot (in previews and prints).
    bool NumberPages = false;
    // Rows a preview builds at a time (0: all at once).
    int SliceRows = 10000;
    QDialog* CreateDesigner(QWidget* parent);

    // The engine's error display.
    void ShowError(const QString& text, QWidget* parent = nullptr) const;

private:
    friend class TReportPreview;
    friend class TReportDesignerDialog;
    bool RowsForRun(TReportRows* rows, QWidget* parent, bool askParameters);
    // Rows the run would print, counted in the database; -1 on failure.
    qint64 CountForRun() const;
    bool ConfirmSize(QWidget* parent) const;
    bool PrintTo(const QString& pdfPath, class QPrinter* printer);
    // The pages of the last run, or nullptr.
    ORODocument* Pages() const;
    // Frees the last run and hands the memory back to the system.
    void ReleaseRun();

    struct TRun;
    std::unique_ptr<TRun> run_;
    struct TDataset {
        std::function<TReportRows()> rows;
        std::function<qint64()> count;
        std::function<TReportRows()> sample;
    };
    std::map<QString, TDataset> datasets_;
    QString templateXml_;
    QString dataset_;
    QString query_;
    QVector<TReportParameter> parameters_;
    QString lastExportFolder_;
};
