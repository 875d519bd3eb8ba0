/*
 * Keeps the toolbar pill in step with its Workspace. redraw() runs on every configChanged and
 * stateChanged signal: it sets the environment label's text, colour and visibility and the lock's
 * visibility and tooltip, then asks for a repaint. paintEvent() draws the status dot itself, in
 * the left margin the layout leaves free.
 */
#include "workspace/ConnectionPill.h"

#include "connections/ConnectionColors.h"
#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "workspace/Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace {

// The dot's diameter in pixels; the margins and the minimum width are built from it.
constexpr int dotSize = 8;

}  // namespace

ConnectionPill::ConnectionPill(Workspace* workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace)
{
    auto* row = new QHBoxLayout(this);
    // The dot is painted in the space left of the first label.
    row->setContentsMargins(8 + dotSize + 7, 0, 8, 0);
    row->setSpacing(7);
    environment_ = plainLabel(QString(), this);
    QFont bold = environment_->font();
    bold.setPointSize(10);
    bold.setBold(true);
    environment_->setFont(bold);
    // In a toolbar a label inherits the button role and would draw in ButtonText.
    environment_->setForegroundRole(QPalette::WindowText);
    row->addWidget(environment_);
    lock_ = plainLabel(QString(), this);
    lock_->setPixmap(desktopIcon(QStringLiteral("object-locked"), QStyle::SP_FileIcon, SymbolTint::secondary).pixmap(12, 12));
    row->addWidget(lock_);
    // 24 pixels keep room for the dot when both labels are hidden.
    setMinimumWidth(8 + dotSize + 8);
    connect(workspace, &Workspace::configChanged, this, &ConnectionPill::redraw);
    connect(workspace, &Workspace::stateChanged, this, &ConnectionPill::redraw);
    redraw();
}

QColor ConnectionPill::dotColor() const
{
    // workspace_ is a guarded pointer: once the workspace is gone, the dot stays in the
    // placeholder colour.
    if (workspace_ && workspace_->state().kind == ConnectionState::Kind::connected)
        return displayColor(workspace_->config().color);
    return palette().color(QPalette::PlaceholderText);
}

void ConnectionPill::redraw()
{
    if (!workspace_)
        return;
    const ConnectionConfig& config = workspace_->config();
    environment_->setVisible(config.environment != ConnectionEnvironment::none);
    environment_->setText(badgeText(config.environment));
    QPalette colored = environment_->palette();
    colored.setColor(QPalette::WindowText, displayColor(config.color));
    environment_->setPalette(colored);
    lock_->setVisible(config.useSSH);
    // The tooltip and accessible name are set even while the lock is hidden.
    const QString tunnel = tr("Via SSH-tunnel til %1").arg(visibleName(config.sshHost));
    setPlainToolTip(lock_, tunnel);
    lock_->setAccessibleName(tunnel);
    update();
}

void ConnectionPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    // Centred vertically: a pill 30 pixels high puts the dot's top at 11.
    p.drawEllipse(QRectF(8, (height() - dotSize) / 2.0, dotSize, dotSize));
}

#include "moc_ConnectionPill.cpp"
