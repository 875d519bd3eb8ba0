/*
 * Runs the dialog for adding a connection from a URL. Every edit of the field reparses it and
 * updates the status line and the add button. Adding parses again, closes the dialog and hands the
 * parsed record to the callback. A cancelled text stays in the field for text() and the next
 * showing, while an accepted one is cleared in done().
 */
#include "shell/PasteURLSheet.h"

#include "connections/ConnectionUrl.h"
#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "platform/StatusColors.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasteURLSheet::PasteURLSheet(const QString& text, OnImport onImport, QWidget* parent)
    : QDialog(parent), onImport_(std::move(onImport))
{
    setWindowTitle(tr("Indsæt forbindelses-URL"));
    // Window-modal blocks only the parent window, not the rest of the application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    layout->addWidget(titleLabel(tr("Indsæt forbindelses-URL"), 1.3, this));

    layout->addWidget(noteLabel(tr("Fx postgresql://bruger:kode@vært:5432/database, sqlite:///sti/til/fil.db "
                                   "eller en URL kopieret fra TablePlus (også med SSH)."),
                                this));

    field_ = new LineEdit(this);
    field_->setPlaceholderText(QStringLiteral("postgresql://"));
    field_->setAccessibleName(tr("Forbindelses-URL"));
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(field_);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    statusIcon_ = new QLabel(this);
    statusText_ = plainLabel(QString(), this);
    // A minimum width of 1 lets the label shrink below its text's width, so a long status cannot
    // push the layout wider. showStatus shortens the text itself.
    statusText_->setMinimumWidth(1);
    status->addWidget(statusIcon_);
    status->addWidget(statusText_, 1);
    layout->addLayout(status);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(tr("Annuller"), this);
    add_ = new QPushButton(tr("Tilføj"), this);
    cancel_->setAutoDefault(false);
    add_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(add_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &PasteURLSheet::add);
    connect(field_, &QLineEdit::textChanged, this, &PasteURLSheet::updateStatus);

    // A text passed in wins over the clipboard. The clipboard is used only when it already parses
    // as a connection URL, so unrelated copied text never fills the field.
    if (!text.isEmpty()) {
        field_->setText(text);
    } else {
        // Read once, now; later changes of the clipboard do not reach the sheet.
        const QString clipboard = QGuiApplication::clipboard()->text();
        if (!clipboard.isEmpty() && parseConnectionURL(clipboard))
            field_->setText(clipboard);
    }
    // This call sets the add button and status for the starting text, since setText on an empty
    // field or no text at all may not emit textChanged.
    updateStatus();
}

void PasteURLSheet::updateStatus()
{
    const QString text = field_->text();
    const Expected<ImportedConnection, QString> parsed = parseConnectionURL(text);
    // The add button follows the parse result, so an empty or unreadable field cannot be added
    // with it.
    add_->setEnabled(parsed.has_value());
    if (parsed) {
        // Any kind other than SQLite is labelled PostgreSQL.
        const QString kind = parsed->config.kind == DatabaseKind::sqlite ? QStringLiteral("SQLite")
                                                                         : QStringLiteral("PostgreSQL");
        statusIcon_->setPixmap(desktopIcon(QStringLiteral("emblem-ok"), QStyle::SP_DialogApplyButton).pixmap(16, 16));
        showStatus(tr("%1: %2").arg(kind, visibleName(parsed->config.subtitle())));
        // The placeholder role a refusal set would draw the colour at half strength.
        statusText_->setForegroundRole(QPalette::WindowText);
        statusText_->setStyleSheet(
            QStringLiteral("color: %1;").arg(statusTextColor(StatusColor::success, palette()).name()));
    } else if (!text.isEmpty()) {
        statusIcon_->setPixmap(desktopIcon(QStringLiteral("dialog-error"), QStyle::SP_DialogCancelButton).pixmap(16, 16));
        // Why: a port that cannot be read is named.
        showStatus(parsed.error());
        statusText_->setStyleSheet(QString());
        statusText_->setForegroundRole(QPalette::PlaceholderText);
    }
    // An empty field shows no status at all. The icon and text from an earlier parse remain set
    // but hidden.
    statusIcon_->setVisible(!text.isEmpty());
    statusText_->setVisible(!text.isEmpty());
}

void PasteURLSheet::showStatus(const QString& whole)
{
    // One line: a long text is shortened in its middle, the whole of it in the tooltip and on
    // the accessibility bus.
    const int room = width() - layout()->contentsMargins().left() - layout()->contentsMargins().right() - 16 - 12;
    const QString shown = statusText_->fontMetrics().elidedText(whole, Qt::ElideMiddle, room);
    statusText_->setText(shown);
    // The tooltip and description carry the whole text only when it was shortened; otherwise they
    // are cleared, so a short status has neither.
    setPlainToolTip(statusText_, shown == whole ? QString() : whole);
    statusText_->setAccessibleDescription(shown == whole ? QString() : whole);
}

void PasteURLSheet::add()
{
    // The text is parsed again rather than relying on the button's state, since add also runs by
    // its clicked signal alone.
    const Expected<ImportedConnection, QString> parsed = parseConnectionURL(field_->text());
    if (!parsed)
        return;
    // Closed before the record is handed on: what the window reports then stands alone.
    accept();
    // The callback gets a copy of the parsed record, taken after the dialog has closed.
    onImport_(*parsed);
}

QString PasteURLSheet::text() const
{
    // This returns the field as it is now, including a text left behind by a cancel.
    return field_->text();
}

void PasteURLSheet::done(int result)
{
    // An added URL is done with; a cancelled one waits for the next opening.
    if (result == QDialog::Accepted)
        field_->clear();
    // Every way of closing passes through here, so the clearing rule holds for the buttons, Escape
    // and accept() alike.
    QDialog::done(result);
}

#include "moc_PasteURLSheet.cpp"
