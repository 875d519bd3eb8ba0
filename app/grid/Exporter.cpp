#include "grid/Exporter.h"

#include "base/Utf8Text.h"
#include "base/VisibleName.h"
#include "grid/ExportJob.h"
#include "ui/Alert.h"
#include "ui/Labels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>

#include <memory>

namespace Exporter {

namespace {

constexpr const char* formatComboName = "exportFormat";

QComboBox* formatCombo(const QFileDialog& panel)
{
    return panel.findChild<QComboBox*>(QLatin1String(formatComboName));
}

void showFailure(const QString& path, const QString& reason, QWidget* window)
{
    // One plain-text body: the reason comes from the system and may hold anything.
    // Shown without a loop of its own: a window that goes meanwhile takes the alert with it.
    showNotice(window, QStringLiteral("Eksport"),
               QStringLiteral("Filen “%1” kunne ikke gemmes.\n\n%2").arg(visibleName(QFileInfo(path).fileName()), reason));
}

// Runs the job from a local event loop until it has ended.
void runToEnd(ExportJob& job)
{
    QEventLoop loop;
    QObject::connect(&job, &ExportJob::ended, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

void finish(QFileDialog& panel, GridSource* source, const std::optional<QList<GridColumn>>& columns,
            QWidget* window)
{
    if (panel.result() != QDialog::Accepted || !source || panel.selectedFiles().isEmpty())
        return;
    const QString path = panel.selectedFiles().constFirst();
    auto* job = new ExportJob(*source, columns, chosenFormat(panel), path, window ? static_cast<QObject*>(window) : qApp);
    // Shown only when the export takes a while; Stop leaves the old file as it was.
    auto* progress = new QProgressDialog(QStringLiteral("Eksporterer rækker…"), QStringLiteral("Stop"), 0, 1000,
                                         window);
    progress->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    QObject::connect(job, &ExportJob::progressed, progress, [progress](qint64 written, qint64 total) {
        progress->setValue(total > 0 ? int(written * 1000 / total) : 1000);
    });
    QObject::connect(progress, &QProgressDialog::canceled, job, [job] {
        job->stop();
        emit job->ended();
    });
    QPointer<QWidget> owner(window);
    QObject::connect(
        job, &ExportJob::ended, job, [job, progress, path, owner] {
            progress->deleteLater();
            job->deleteLater();
            if (job->outcome() == ExportJob::Outcome::failed)
                showFailure(path, job->failure(), owner.data());
        },
        Qt::SingleShotConnection);
    if (window) {
        job->start();
        return;
    }
    // Without a window the call returns once the file is written, as the modal panel's caller expects.
    runToEnd(*job);
}

}  // namespace

QList<GridExport::Format> panelFormats()
{
    using GridExport::Format;
    return {Format::csv, Format::json, Format::sqlInsert, Format::markdown, Format::tsv};
}

namespace {

QString formatFilter(GridExport::Format format)
{
    return GridExport::formatTitle(format) + QStringLiteral(" (*.") + GridExport::formatExtension(format)
        + QLatin1Char(')');
}

// The table's name as the name of a file in the chosen folder: a slash (or a NUL) cannot be
// part of a file's name, and a control, format or direction character (a line break, U+202E,
// U+200B…) would have the panel show a name other than the one written, or none at all.
QString fileNameFor(const QString& table)
{
    const auto unfit = [](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: return c == u'/';
        }
    };
    QString name;
    name.reserve(table.size());
    for (qsizetype i = 0; i < table.size();) {
        const char32_t c = codePointAt(table, i);
        const qsizetype length = QChar::requiresSurrogates(c) ? 2 : 1;
        if (unfit(c))
            name.append(u'_');
        else
            name.append(QStringView(table).sliced(i, length));
        i += length;
    }
    return name;
}

// `typed` with `extension` in place of a format's extension it ends in (a name such as "v1.2"
// keeps its own); `stem` when nothing but an extension was typed.
QString withExtension(const QString& typed, const QString& stem, const QString& extension)
{
    QString base = typed;
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot >= 0) {
        const QStringView last = QStringView(base).sliced(dot + 1);
        for (GridExport::Format format : panelFormats()) {
            if (last.compare(GridExport::formatExtension(format), Qt::CaseInsensitive) == 0) {
                base.truncate(dot);
                break;
            }
        }
    }
    if (base.trimmed().isEmpty())
        base = stem;
    return base + u'.' + extension;
}

// Qt's own panel asks before it replaces a file, in a message box that reads the file's name
// (a table's, which may hold markup) as rich text and answers with Qt's own "Ja" and "Nej":
// the box is made plain text with the program's answers before it shows.
class ReplaceQuestion : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            if (auto* box = qobject_cast<QMessageBox*>(static_cast<QChildEvent*>(event)->child())) {
                box->setTextFormat(Qt::PlainText);
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->setText(QStringLiteral("Erstat"));
                if (QAbstractButton* no = box->button(QMessageBox::No))
                    no->setText(QStringLiteral("Annuller"));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

}  // namespace

QFileDialog* makePanel(const GridSource& source, QWidget* parent)
{
    // The desktop's own dialog where there is one (the format is then its file type); Qt's
    // own, with the format pop-up inside it, where there is none.
    auto* panel = new QFileDialog(parent, QString(), startFolder());
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Gem"));
    panel->setLabelText(QFileDialog::Reject, QStringLiteral("Annuller"));
    panel->installEventFilter(new ReplaceQuestion(panel));
    QStringList filters;
    for (GridExport::Format format : panelFormats())
        filters << formatFilter(format);
    panel->setNameFilters(filters);

    const QString name = fileNameFor(readableText(source.tableName()));
    panel->selectFile(name + QStringLiteral(".csv"));
    // Qt's own dialog: its file-type list and the pop-up show the same choice.
    QObject::connect(panel, &QFileDialog::filterSelected, panel, [panel](const QString& filter) {
        QComboBox* combo = formatCombo(*panel);
        for (qsizetype i = 0; combo && i < panelFormats().size(); ++i) {
            if (formatFilter(panelFormats()[i]) == filter && combo->currentIndex() != i)
                combo->setCurrentIndex(int(i));
        }
    });

    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    if (!grid)
        return panel;
    auto* combo = new QComboBox(panel);
    combo->setObjectName(QLatin1String(formatComboName));
    combo->setAccessibleName(QStringLiteral("Format:"));
    for (GridExport::Format format : panelFormats())
        combo->addItem(GridExport::formatTitle(format));
    auto* label = plainLabel(QStringLiteral("Format:"), panel);
    label->setBuddy(combo);

    // One selector of the format: "Format:" takes the place of Qt's own file-type row, whose
    // filter it sets as it changes.
    auto* typeLabel = panel->findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
    auto* typeCombo = panel->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    const int labelIndex = typeLabel ? grid->indexOf(typeLabel) : -1;
    const int typeIndex = typeCombo ? grid->indexOf(typeCombo) : -1;
    if (labelIndex >= 0 && typeIndex >= 0) {
        const auto takePlace = [grid](int index, QWidget* widget) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            grid->addWidget(widget, row, column, rows, columns);
        };
        typeLabel->hide();
        typeCombo->hide();
        takePlace(labelIndex, label);
        takePlace(typeIndex, combo);
    } else {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 8, 8, 8);
        row->addWidget(label);
        row->addWidget(combo);
        row->addStretch();
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    }

    QObject::connect(combo, &QComboBox::currentIndexChanged, panel, [panel, name](int index) {
        if (index < 0 || index >= panelFormats().size())
            return;
        // The name as it stands, typed or not, with the picked format's extension: selectFile
        // leaves a field that has the keys as it is, and would drop what the user typed. Read
        // before the filter changes, which puts its extension in place of any.
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString renamed = withExtension(field ? field->text() : QString(), name,
                                              GridExport::formatExtension(panelFormats()[index]));
        const QString filter = formatFilter(panelFormats()[index]);
        if (panel->selectedNameFilter() != filter)
            panel->selectNameFilter(filter);
        panel->selectFile(renamed);
        if (field && field->text() != renamed)
            field->setText(renamed);
    });
    return panel;
}

GridExport::Format chosenFormat(const QFileDialog& panel)
{
    if (const QComboBox* combo = formatCombo(panel))
        return panelFormats().value(combo->currentIndex(), GridExport::Format::csv);
    const QString filter = panel.selectedNameFilter();
    for (GridExport::Format format : panelFormats()) {
        if (formatFilter(format) == filter)
            return format;
    }
    return GridExport::Format::csv;
}

void exportRows(GridSource* source, const std::optional<QList<GridColumn>>& columns, QWidget* window)
{
    if (!source)
        return;
    if (window) {
        QFileDialog* panel = makePanel(*source, window);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<GridSource> guarded(source);
        QPointer<QWidget> owner(window);
        QObject::connect(panel, &QDialog::finished, panel, [panel, guarded, columns, owner](int) {
            finish(*panel, guarded.data(), columns, owner.data());
        });
        panel->setWindowModality(Qt::WindowModal);
        panel->open();
        return;
    }
    std::unique_ptr<QFileDialog> panel(makePanel(*source, nullptr));
    panel->setWindowModality(Qt::ApplicationModal);
    // The rows may go while the panel is open.
    const QPointer<GridSource> guarded(source);
    panel->exec();
    finish(*panel, guarded.data(), columns, nullptr);
}

}  // namespace Exporter
