#include "shell/ConnectionRow.h"

#include "connections/ConnectionBadge.h"
#include "connections/EnvironmentBadge.h"
#include "engine/VisibleName.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/RelativeDate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ConnectionRow::ConnectionRow(const ConnectionConfig& config, const QDateTime& now, QWidget* parent)
    : QWidget(parent), config_(config)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 10, 6);
    layout->setSpacing(10);
    layout->addWidget(new ConnectionBadge(config, 34, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(6);
    name_ = plainLabel(visibleName(config.displayName()), this);
    QFont nameFont = name_->font();
    nameFont.setWeight(QFont::Medium);
    name_->setFont(nameFont);
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    name_->setMinimumWidth(1);
    firstLine->addWidget(name_);
    environment_ = new EnvironmentBadge(config.environment, config.color, this);
    firstLine->addWidget(environment_);
    firstLine->addStretch(1);
    texts->addLayout(firstLine);

    subtitle_ = new ElidedLabel(visibleName(config.subtitle()), Qt::ElideMiddle, this);
    QFont caption = subtitle_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    subtitle_->setFont(caption);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle_);
    layout->addLayout(texts, 1);

    if (config.importedFrom) {
        imported_ = new QLabel(this);
        imported_->setPixmap(desktopIcon(QStringLiteral("dialog-password"), QStyle::SP_MessageBoxInformation)
                                 .pixmap(14, 14, QIcon::Disabled));
        const QString help = tr("Importeret – adgangskoden spørges der om ved første forbindelse");
        setPlainToolTip(imported_, help);
        imported_->setAccessibleName(help);
        layout->addWidget(imported_, 0, Qt::AlignVCenter);
    }
    if (config.lastUsed) {
        const QDateTime used = dateFromReferenceSeconds(*config.lastUsed);
        if (used.isValid()) {
            lastUsed_ = plainLabel(relativeDate(used, now), this);
            lastUsed_->setFont(caption);
            lastUsed_->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(lastUsed_, 0, Qt::AlignVCenter);
        }
    }
}

void ConnectionRow::setSelected(bool selected)
{
    // On the selection's colour the texts take the colour the palette gives text there.
    name_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
    subtitle_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    if (lastUsed_)
        lastUsed_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    environment_->setOnSelection(selected);
}

#include "moc_ConnectionRow.cpp"
