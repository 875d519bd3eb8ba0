#include "tab/ErrorPanel.h"

#include "base/VisibleName.h"
#include "ui/ExactTextView.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/MessageText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int maxWidth = 640;
// Beyond this many lines the message scrolls.
constexpr int shownLines = 15;

}  // namespace

ErrorPanel::ErrorPanel(QWidget* parent)
    : ErrorPanel(QString(), {}, parent)
{
}

ErrorPanel::ErrorPanel(const QString& message, std::function<void()> retry, QWidget* parent)
    : QWidget(parent),
      message_(new MessageText(plainLabel(QString(), nullptr), maxWidth, shownLines, this)),
      retryButton_(new QPushButton(tr("Prøv igen"), this))
{
    auto* symbol = plainLabel(QString(), this);
    symbol->setPixmap(desktopIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning, SymbolTint::warning).pixmap(40, 40));
    symbol->setObjectName(QStringLiteral("errorSymbol"));
    symbol->setAlignment(Qt::AlignCenter);

    // Server text: never rich text, and the user may copy it.
    QLabel* label = message_->label();
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setAccessibleName(tr("Fejl"));
    message_->setMaximumWidth(maxWidth);

    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (retry_)
            retry_();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    // Centred by stretches, not by alignment: an aligned word-wrapped label gets its one-line
    // width and too few lines, and the end of a long message is cut off.
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    layout->addLayout(messageRow);
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    setMessage(message);
    setRetry(std::move(retry));
}

void ErrorPanel::setMessage(const QString& message)
{
    message_->setMessage(message);
    // The text is named "Fejl" on the accessibility bus; the message itself (of a long one, what
    // is shown of it) is what a screen reader must say.
    if (message_->scrolls())
        message_->view()->setAccessibleDescription(message_->view()->toPlainText());
    else
        message_->label()->setAccessibleDescription(message_->label()->text());
}

QString ErrorPanel::message() const
{
    return visibleMessage(message_->message());
}

void ErrorPanel::setRetry(std::function<void()> retry)
{
    retry_ = std::move(retry);
    retryButton_->setVisible(static_cast<bool>(retry_));
}

#include "moc_ErrorPanel.cpp"
