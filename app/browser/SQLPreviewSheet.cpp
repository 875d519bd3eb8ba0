/*
 * Builds the save-preview dialog: a stacked area flips from a spinner to the listing view once
 * present() delivers statements, or an error panel replaces the area when the preview failed.
 * Short listings are made on the GUI thread; longer ones are made and laid out in the background
 * pool and handed back through showListing. listing_ holds the full text that copy puts on the
 * clipboard, while the view shows the shortened form.
 */
#include "browser/SQLPreviewSheet.h"

#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "tab/ErrorPanel.h"
#include "tab/SQLText.h"
#include "ui/ExactTextView.h"
#include "ui/Labels.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

SQLPreviewSheet::SQLPreviewSheet(const QStringList& statements, const std::optional<QString>& error, Dialect dialect,
                                 QWidget* parent)
    : SQLPreviewSheet(dialect, parent)
{
    // Delegating to the waiting constructor and presenting at once keeps one path for both ways of
    // opening.
    present(statements, error);
}

SQLPreviewSheet::SQLPreviewSheet(Dialect dialect, QWidget* parent)
    : QDialog(parent),
      dialect_(dialect),
      area_(new QStackedWidget(this)),
      busy_(new QWidget(area_)),
      view_(new ExactTextView(area_)),
      shortenedNote_(noteLabel(tr("Lange værdier vises forkortet. “Kopiér” kopierer hele SQL-teksten."), this)),
      copyButton_(new QPushButton(tr("Kopiér"), this)),
      closeButton_(new QPushButton(tr("Luk"), this))
{
    setWindowTitle(tr("SQL der køres ved gem"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 400);

    auto* title = plainLabel(tr("SQL der køres ved gem"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    title->setFont(titleFont);

    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setAccessibleName(tr("SQL der køres ved gem"));

    auto* spinner = new QProgressBar(busy_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(80, 10);
    spinner->setAccessibleName(tr("Indlæser"));
    auto* busyLayout = new QVBoxLayout(busy_);
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    area_->addWidget(view_);
    area_->addWidget(busy_);
    // The sheet starts on the spinner with Kopiér disabled; showListing turns both over.
    area_->setCurrentWidget(busy_);
    shortenedNote_->setVisible(false);
    copyButton_->setEnabled(false);

    connect(copyButton_, &QPushButton::clicked, this, &SQLPreviewSheet::copy);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
    closeButton_->setDefault(true);
    closeButton_->setAutoDefault(true);
    copyButton_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copyButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 20, 20, 20);
    layout_->setSpacing(12);
    layout_->addWidget(title);
    layout_->addWidget(area_, 1);
    layout_->addWidget(shortenedNote_);
    layout_->addLayout(buttons);
    closeButton_->setFocus();
}

void SQLPreviewSheet::present(const QStringList& statements, const std::optional<QString>& error)
{
    // A second call is ignored, so a late answer cannot replace what is already shown.
    if (!waiting_)
        return;
    waiting_ = false;
    error_ = error;
    if (error_) {
        // A failed preview says why; an empty listing would read as "nothing to save".
        area_->hide();
        errorPanel_ = new ErrorPanel(*error_, {}, this);
        // Inserted at the hidden area's place with the same stretch, above the note and the
        // buttons.
        layout_->insertWidget(layout_->indexOf(area_), errorPanel_, 1);
        errorPanel_->show();
        building_ = false;
        return;
    }
    // Counts each statement plus two for its semicolon and line feed, matching listingText except
    // for the last statement, which has no line feed.
    qsizetype length = 0;
    for (const QString& statement : statements)
        length += statement.size() + 2;
    // At or below madeAtOnce characters the listing is built here and laid out by the view; above
    // it the work goes to buildAside.
    if (length <= madeAtOnce)
        showListing(makeListing(statements, dialect_), nullptr);
    else
        buildAside(statements, dialect_);
}

QString SQLPreviewSheet::listingText(const QStringList& statements)
{
    QStringList lines;
    lines.reserve(statements.size());
    for (const QString& statement : statements)
        lines.append(statement + QLatin1Char(';'));
    return lines.join(QLatin1Char('\n'));
}

SQLPreviewSheet::Listing SQLPreviewSheet::makeListing(const QStringList& statements, Dialect dialect)
{
    Listing listing;
    listing.text = listingText(statements);
    const SQLShortening shortening;
    // at is each statement's offset in listing.text: for A and BC the text is A;, line feed, BC;,
    // the statements start at 0 and 3, and at ends at 6.
    qsizetype at = 0;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        const qsizetype length = statements[i].size();
        // Each statement is passed with its offset in the full text, so the shown form stays tied
        // to the characters it stands for.
        if (appendShortenedSQL(listing.shown, QStringView(listing.text).sliced(at, length), at, dialect, shortening))
            listing.shortened = true;
        const bool last = i + 1 == statements.size();
        listing.shown.appendMessage(last ? u";" : u";\n", at + length);
        at += length + (last ? 1 : 2);
    }
    return listing;
}

void SQLPreviewSheet::buildAside(const QStringList& statements, Dialect dialect)
{
    // The statements are copied into the task and the view's text layout is read here, on the GUI
    // thread, before the work leaves it.
    BackgroundPool::run([statements, dialect, layout = view_->textLayout(), receiver = MainThread::Receiver(this), this] {
        // Checked before and after making the listing, so a sheet closed meanwhile skips the
        // remaining work.
        if (!receiver.alive())
            return;
        auto listing = std::make_shared<Listing>(makeListing(statements, dialect));
        if (!receiver.alive())
            return;
        // The listing and the laid-out document go in shared pointers so the posted lambda can be
        // copied; showListing moves them out on the main thread.
        auto document = std::make_shared<std::unique_ptr<QTextDocument>>(ExactTextView::laidOut(listing->shown.text(), layout));
        MainThread::post(receiver, [this, listing, document] {
            showListing(std::move(*listing), std::move(*document));
        });
    });
}

void SQLPreviewSheet::showListing(Listing listing, std::unique_ptr<QTextDocument> document)
{
    listing_ = std::move(listing.text);
    // A document laid out in the background is handed over whole; otherwise the view lays out the
    // text itself.
    if (document)
        view_->setTexts(listing_, listing.shown, std::move(document));
    else
        view_->setTexts(listing_, listing.shown);
    shortenedNote_->setVisible(listing.shortened);
    area_->setCurrentWidget(view_);
    copyButton_->setEnabled(true);
    building_ = false;
}

void SQLPreviewSheet::copy()
{
    // Nothing is copied until present() has produced a listing or an error.
    if (building_)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(listing_);
}

#include "moc_SQLPreviewSheet.cpp"
