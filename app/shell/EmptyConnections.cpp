/*
 * Builds the centred placeholder shown instead of the connections list. The three buttons only
 * pass their clicks on as the widget's signals, and buttons() hands them out in the order new,
 * import, sample.
 */
#include "shell/EmptyConnections.h"

#include "shell/IconLabel.h"
#include "shell/PanelButton.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LinkButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyConnections::EmptyConnections(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    // The wider side margins keep the wrapped description from running to the panel's edges.
    layout->setContentsMargins(40, 20, 40, 40);
    // This stretch and the one at the end split the spare height, so the block sits in the
    // vertical middle.
    layout->addStretch();

    auto* symbol = new IconLabel(desktopSymbol(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon), 48, this);
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    QLabel* title = titleLabel(tr("Ingen forbindelser endnu"), 1.5, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    QLabel* description = noteLabel(tr("Opret en forbindelse til PostgreSQL eller SQLite, træk en SQLite-fil "
                                       "herind, eller hent dine forbindelser fra TablePlus."),
                                    this);
    description->setAlignment(Qt::AlignCenter);
    layout->addWidget(description);
    layout->addSpacing(12);

    // The true argument makes this the prominent, filled button.
    auto* newButton = new PanelButton(tr("Ny forbindelse"), QIcon(), true, this);
    newButton->setCentred(true);
    // Fixed overrides the Expanding policy PanelButton sets, so this button keeps its own width
    // instead of spanning the panel.
    newButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // PanelButton's constructor sets a minimum of 34; zeroing it lets the button's height come
    // from its content and padding alone.
    newButton->setMinimumHeight(0);
    auto* importButton = new QPushButton(tr("Importér fra TablePlus…"), this);
    auto* sampleButton = new LinkButton(tr("Prøv eksempeldatabasen"), this);
    connect(newButton, &QPushButton::clicked, this, &EmptyConnections::newConnection);
    connect(importButton, &QPushButton::clicked, this, &EmptyConnections::importTablePlus);
    connect(sampleButton, &QPushButton::clicked, this, &EmptyConnections::openSample);
    buttons_ = {newButton, importButton, sampleButton};
    for (QPushButton* button : buttons_) {
        // Each button's visible text doubles as its accessible name.
        button->setAccessibleName(button->text());
        // With autoDefault off, focusing one of these buttons never makes it the default button
        // that Enter presses.
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

#include "moc_EmptyConnections.cpp"
