#include "browser/SQLPreviewSheet.h"

#include "tab/ErrorPanel.h"
#include "tab/SqlText.h"
#include "ui/ExactTextView.h"
#include "ui/Labels.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SQLPreviewSheet::SQLPreviewSheet(const QStringList& statements, const std::optional<QString>& error, Dialect dialect,
                                 QWidget* parent)
    : QDialog(parent),
      listing_(listingText(statements)),
      error_(error),
      view_(new ExactTextView(this)),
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

    view_->setTexts(listing_, shownSQL(listing_, dialect));
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setAccessibleName(tr("SQL der køres ved gem"));

    connect(copyButton_, &QPushButton::clicked, this, &SQLPreviewSheet::copy);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
    closeButton_->setDefault(true);
    closeButton_->setAutoDefault(true);
    copyButton_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copyButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(title);
    if (error_) {
        // A failed preview says why; an empty listing would read as "nothing to save".
        view_->hide();
        errorPanel_ = new ErrorPanel(*error_, {}, this);
        layout->addWidget(errorPanel_, 1);
        copyButton_->setEnabled(false);
    } else {
        layout->addWidget(view_, 1);
    }
    layout->addLayout(buttons);
    closeButton_->setFocus();
}

QString SQLPreviewSheet::listingText(const QStringList& statements)
{
    QStringList lines;
    lines.reserve(statements.size());
    for (const QString& statement : statements)
        lines.append(statement + QLatin1Char(';'));
    return lines.join(QLatin1Char('\n'));
}

void SQLPreviewSheet::copy()
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(listing_);
}

#include "moc_SQLPreviewSheet.cpp"
