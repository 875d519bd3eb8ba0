/*
 * Builds one row's widgets once and refreshes their contents in setConnection, which the
 * constructor also calls, so a single row can show one connection after another. The layout is a
 * badge, then a text column holding the name with its environment badge above a subtitle, then the
 * imported mark and the last-used label. setSelected changes only foreground roles and the
 * capsule.
 */
#include "shell/ConnectionRow.h"

#include "connections/ConnectionBadge.h"
#include "connections/EnvironmentBadge.h"
#include "base/VisibleName.h"
#include "shell/ConnectionListModel.h"
#include "ui/ElidedLabel.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/RelativeDate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ConnectionRow::ConnectionRow(const ConnectionConfig& config, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 10, 6);
    layout->setSpacing(10);
    badge_ = new ConnectionBadge(config, 34, this);
    layout->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(6);
    // A name longer than the row is shortened with "…" where the row ends.
    name_ = new ElidedLabel(QString(), Qt::ElideRight, this);
    QFont nameFont = name_->font();
    nameFont.setWeight(QFont::Medium);
    name_->setFont(nameFont);
    // A Maximum horizontal policy lets the name shrink below its text but never grow past it, so
    // the environment badge sits right after the name and the stretch takes the remaining width.
    name_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    firstLine->addWidget(name_);
    environment_ = new EnvironmentBadge(config.environment, config.color, this);
    firstLine->addWidget(environment_);
    firstLine->addStretch(1);
    texts->addLayout(firstLine);

    // Eliding in the middle keeps both the start and the end of the subtitle visible.
    subtitle_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    QFont caption = subtitle_->font();
    // Captions are 0.85 of the default size, so a 10 pt font becomes 8.5 pt. The same font is
    // reused for the last-used label.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    subtitle_->setFont(caption);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle_);
    // Stretch 1 gives the text column all spare width, so the trailing mark and label keep their
    // natural size at the right edge.
    layout->addLayout(texts, 1);

    imported_ = new QLabel(this);
    // The icon is drawn in its disabled mode at 14 by 14 pixels.
    imported_->setPixmap(desktopIcon(QStringLiteral("dialog-password"), QStyle::SP_MessageBoxInformation)
                             .pixmap(14, 14, QIcon::Disabled));
    // The tooltip and the accessible name use the same text that the model puts in the
    // screen-reader description.
    setPlainToolTip(imported_, ConnectionListModel::importedHelp());
    imported_->setAccessibleName(ConnectionListModel::importedHelp());
    layout->addWidget(imported_, 0, Qt::AlignVCenter);
    lastUsed_ = plainLabel(QString(), this);
    lastUsed_->setFont(caption);
    lastUsed_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(lastUsed_, 0, Qt::AlignVCenter);

    // All contents are set here, so a newly built row and a reused one show a connection in the
    // same way.
    setConnection(config, now);
}

void ConnectionRow::setConnection(const ConnectionConfig& config, const QDateTime& now)
{
    badge_->setConfig(config);
    name_->setText(visibleName(config.displayName()));
    environment_->setEnvironment(config.environment);
    environment_->setColor(config.color);
    subtitle_->setText(visibleName(config.subtitle()));
    // Hidden items take no room in the row.
    imported_->setHidden(!config.importedFrom);
    // Both trailing items are hidden rather than merely emptied, so importedMark() and
    // lastUsedLabel() report exactly what is shown.
    const QDateTime used = ConnectionListModel::lastUsed(config);
    lastUsed_->setText(used.isValid() ? relativeDate(used, now) : QString());
    lastUsed_->setHidden(!used.isValid());
}

QLabel* ConnectionRow::importedMark() const
{
    return imported_->isHidden() ? nullptr : imported_;
}

QLabel* ConnectionRow::lastUsedLabel() const
{
    return lastUsed_->isHidden() ? nullptr : lastUsed_;
}

void ConnectionRow::setSelected(bool selected)
{
    // On the selection's colour the texts take the colour the palette gives text there.
    name_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
    subtitle_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    lastUsed_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    // The environment capsule adjusts its own colours to the selection background.
    environment_->setOnSelection(selected);
}

#include "moc_ConnectionRow.cpp"
