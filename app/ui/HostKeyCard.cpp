#include "ui/HostKeyCard.h"

#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/ReturnKey.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The hash named before the first colon ("SHA256:…"); empty when the text names none.
QString fingerprintHash(const QString& fingerprint)
{
    const qsizetype colon = fingerprint.indexOf(QLatin1Char(':'));
    return colon > 0 ? fingerprint.left(colon) : QString();
}

}  // namespace

HostKeyCard::HostKeyCard(const QString& typedHost, qint64 port, const QString& serverFingerprint, bool changed,
                         QWidget* parent)
    : QWidget(parent), changed_(changed)
{
    const QString host = visibleName(typedHost);
    const QString fingerprint = visibleName(serverFingerprint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* symbol = plainLabel(QString(), this);
    symbol->setObjectName(QStringLiteral("hostKeySymbol"));
    symbol->setPixmap((changed ? desktopIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning, SymbolTint::danger)
                               : desktopIcon(QStringLiteral("network-server"), QStyle::SP_DriveNetIcon))
                          .pixmap(22, 22));
    titleRow->addWidget(symbol);
    title_ = ::titleLabel(changed ? tr("SSH-værtsnøglen er ændret") : tr("Ny SSH-vært"), 1.25, this);
    if (changed) {
        QPalette red = title_->palette();
        red.setColor(QPalette::WindowText, tintColour(SymbolTint::danger, red));
        title_->setPalette(red);
    }
    titleRow->addWidget(title_, 1);
    layout->addLayout(titleRow);

    message_ = plainLabel(changed ? tr("Nøglen for %1 passer ikke med den, du tidligere har godkendt. Det kan betyde, "
                                       "at nogen forsøger at aflytte forbindelsen. Fortsæt kun, hvis du ved, at "
                                       "serveren har fået en ny nøgle.")
                                        .arg(host)
                                  : tr("Ovrin har ikke set %1 før. Sammenlign fingeraftrykket med det, serverens "
                                       "ejer har oplyst, før du stoler på den.")
                                        .arg(host),
                          this);
    message_->setWordWrap(true);
    layout->addWidget(message_);

    // Host, port and hash, so the comparison is with the right server's key of the right kind.
    // All in one step: a "%1" in the host ("::1%1", a scope) must not take the port's place.
    const QString hash = fingerprintHash(fingerprint);
    const QString portText = QString::number(port);
    origin_ = noteLabel(hash.isEmpty() ? tr("Vært: %1, port %2").arg(host, portText)
                                       : tr("Vært: %1, port %2 · %3-fingeraftryk").arg(host, portText, hash),
                        this);
    layout->addWidget(origin_);

    fingerprint_ = plainLabel(fingerprint, this);
    fingerprint_->setObjectName(QStringLiteral("fingerprint"));
    fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprint_->setWordWrap(true);
    fingerprint_->setMargin(10);
    fingerprint_->setAccessibleName(tr("Fingeraftryk"));
    // The name says what it is; a screen reader reads the value from the description.
    fingerprint_->setAccessibleDescription(fingerprint);
    fingerprint_->setStyleSheet(QStringLiteral("QLabel#fingerprint { background: rgba(128,128,128,0.12); "
                                               "border-radius: 8px; }"));
    layout->addWidget(fingerprint_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Annuller"), this);
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    trust_ = new QPushButton(changed ? tr("Stol på den nye nøgle") : tr("Stol på og forbind"), this);
    // Inside a dialog an auto-default button takes Return when focused; a changed key must never.
    trust_->setAutoDefault(false);
    trust_->setDefault(!changed);
    buttons->addWidget(trust_);
    layout->addLayout(buttons);

    // The keyboard starts in the card, on the harmless button.
    setFocusProxy(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &HostKeyCard::cancelRequested);
    connect(trust_, &QPushButton::clicked, this, &HostKeyCard::trustRequested);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancel_, &QPushButton::click);
    // Return is eaten here in both variants so that no enclosing default button reacts to it.
    pressOnReturn(this, changed ? nullptr : trust_);
}

QString HostKeyCard::symbolName() const
{
    return changed_ ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("server.rack");
}

#include "moc_HostKeyCard.cpp"
