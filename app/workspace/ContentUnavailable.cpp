/*
 * Builds a centred empty-state panel. Equal stretches above and below hold the symbol, the title,
 * an optional description and a button row between them. addButton() fills that row, which stays
 * hidden until it gets its first button.
 */
#include "workspace/ContentUnavailable.h"

#include "ui/Labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ContentUnavailable::ContentUnavailable(const QIcon& icon, const QString& symbolName, const QString& title,
                                       const QString& description, QWidget* parent)
    : QWidget(parent), symbolName_(symbolName), title_(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // This stretch and the last one have equal weight, so the content sits in the vertical middle.
    layout->addStretch(1);
    auto* symbol = plainLabel(QString(), this);
    symbol->setPixmap(icon.pixmap(44, 44));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(symbol);
    QLabel* heading = titleLabel(title, 1.3, this);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    // An empty description adds no row at all.
    if (!description.isEmpty()) {
        QLabel* note = noteLabel(description, this);
        note->setAlignment(Qt::AlignCenter);
        note->setMaximumWidth(420);
        // Centred by stretches, not by alignment: an aligned item gets its one-line width
        // and height, and a wrapped text then runs out of its box.
        auto* noteRow = new QHBoxLayout;
        noteRow->addStretch(1);
        // Weighted 100 against 1 + 1, the note takes nearly all the width, up to its 420-pixel
        // maximum, and the stretches share what is left.
        noteRow->addWidget(note, 100);
        noteRow->addStretch(1);
        layout->addLayout(noteRow);
    }
    buttonRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 6, 0, 0);
    // Hidden until addButton(), so an empty row takes no space.
    buttonRow_->hide();
    layout->addWidget(buttonRow_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QPushButton* ContentUnavailable::addButton(const QString& text, bool prominent)
{
    auto* button = new QPushButton(text, buttonRow_);
    // A prominent button becomes the default button.
    button->setDefault(prominent);
    buttonRow_->layout()->addWidget(button);
    buttonRow_->show();
    return button;
}

#include "moc_ContentUnavailable.cpp"
