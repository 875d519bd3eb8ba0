/*
 * Builds the side panel of the connections window and paints its backdrop. The constructor stacks
 * the mark label, the name, the tagline, four action buttons built from a table, the sample link
 * and the privacy note, and wires each button's click to one of the panel's own signals. The
 * mark's pixmap and its shadow are not fetched in the constructor but on the first Polish event,
 * from AppMark::largeMark. paintEvent then draws a highlight-tinted gradient and the stored
 * shadow, centred on the mark label and AppMark::shadowDrop points lower.
 */
#include "shell/BrandPanel.h"

#include "shell/AppMark.h"
#include "shell/PanelButton.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LinkButton.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

BrandPanel::BrandPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(10);
    // This stretch of 1, against the stretch of 3 before the sample link, gives a quarter of any
    // spare height above the mark and three quarters below the buttons, so the block sits in the
    // upper part of the panel.
    layout->addStretch(1);
    layout->addSpacing(40);

    // The mark is taken when the panel is polished, just before it is first shown: drawn on
    // another thread at start-up, it is then ready without the window's construction waiting.
    mark_ = new QLabel(this);
    mark_->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark_);

    QLabel* name = titleLabel(QStringLiteral("Ovrin"), 2.4, this);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    QLabel* tagline = noteLabel(tr("Hurtig og privat databaseklient"), this);
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);
    layout->addSpacing(14);

    // One row per action button: its text, its icon, whether it is drawn prominent, and the panel
    // signal its click emits. The loop below makes the buttons in table order.
    struct Entry {
        QString title;
        QIcon icon;
        bool prominent;
        void (BrandPanel::*signal)();
    };
    const Entry entries[] = {
        {tr("Ny forbindelse"), ownSymbol(QStringLiteral("list-add"), addIcon()), true,
         &BrandPanel::newConnection},
        {tr("Åbn SQLite-fil…"), desktopSymbol(QStringLiteral("document-open"), QStyle::SP_DialogOpenButton), false,
         &BrandPanel::openSQLite},
        {tr("Importér fra TablePlus…"), desktopSymbol(QStringLiteral("document-import"), QStyle::SP_ArrowDown),
         false, &BrandPanel::importTablePlus},
        {tr("Indsæt forbindelses-URL…"), desktopSymbol(QStringLiteral("insert-link"), QStyle::SP_FileLinkIcon),
         false, &BrandPanel::pasteURL},
    };
    for (const Entry& entry : entries) {
        auto* button = new PanelButton(entry.title, entry.icon, entry.prominent, this);
        // A signal connected to a signal re-emits it; the checked flag of clicked is dropped
        // because the panel's signals take no arguments.
        connect(button, &QPushButton::clicked, this, entry.signal);
        // Kept so the window can reach the buttons through buttons().
        buttons_.append(button);
        layout->addWidget(button);
    }

    layout->addStretch(3);
    sample_ = new LinkButton(desktopSymbol(QStringLiteral("accessories-dictionary"), QStyle::SP_FileDialogDetailedView),
                             tr("Prøv eksempeldatabasen"), this);
    connect(sample_, &QPushButton::clicked, this, &BrandPanel::openSample);
    layout->addWidget(sample_, 0, Qt::AlignHCenter);

    QLabel* privacy = noteLabel(tr("Ingen konto, ingen sporing"), this);
    privacy->setAlignment(Qt::AlignCenter);
    QFont caption = privacy->font();
    // The privacy caption is drawn at 85% of the note font's point size.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    privacy->setFont(caption);
    layout->addWidget(privacy);
}

bool BrandPanel::event(QEvent* event)
{
    // markShadow_ stays null until the first polish has taken the mark, so later Polish events do
    // not fetch it again. largeMark's get() on the prepared future can only be done once.
    if (event->type() == QEvent::Polish && markShadow_.isNull()) {
        // The shadow is drawn once with the mark and painted under it by paintEvent, rather
        // than blurred anew by an effect at every paint.
        AppMark::Drawn drawn = AppMark::largeMark(devicePixelRatioF());
        mark_->setPixmap(QPixmap::fromImage(std::move(drawn.mark)));
        markShadow_ = std::move(drawn.shadow);
    }
    return QWidget::event(event);
}

void BrandPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor top = palette().color(QPalette::Highlight);
    QColor bottom = top;
    // The highlight colour at 16% opacity at the top fades to 4% at the bottom.
    top.setAlphaF(0.16);
    bottom.setAlphaF(0.04);
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(rect(), gradient);
    // Converts pixels to points. Example: at ratio 2 the 112-point mark is 224 px, and the shadow
    // is 224 + 2 × 48 = 320 px, which is 160 points, that is 112 + 2 × 24.
    const QSizeF shadowSize = QSizeF(markShadow_.size()) / markShadow_.devicePixelRatio();
    // Top-left corner that centres the shadow on the mark label's geometry. The label is a child
    // of this panel, so its geometry is already in the panel's coordinates.
    const QPointF shadowAt = QRectF(mark_->geometry()).center() - QPointF(shadowSize.width(), shadowSize.height()) / 2;
    painter.drawImage(shadowAt + QPointF(0, AppMark::shadowDrop), markShadow_);
}

#include "moc_BrandPanel.cpp"
