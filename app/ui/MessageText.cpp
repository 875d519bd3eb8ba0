#include "ui/MessageText.h"

#include "base/VisibleName.h"
#include "ui/ExactTextView.h"
#include "ui/MessageExcerpt.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// What the scrolling view holds of a long message at most: laid out in a few milliseconds.
constexpr qsizetype excerptCharacters = 20000;
constexpr qsizetype excerptLines = 1000;
// However narrow its font, a label line holds fewer characters than this at the widths used.
constexpr qsizetype charactersPerLine = 200;
// The view is never squeezed below this many lines.
constexpr int fewestLines = 3;

// How `text` lays out in `font` at `width` with `wrap`: its lines, and whether one of them runs
// past the width (a word longer than a line, where only word boundaries break).
struct LaidOut {
    int lines = 0;
    qreal height = 0;
    bool overruns = false;
};

LaidOut layOut(QString text, const QFont& font, int width, QTextOption::WrapMode wrap)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    LaidOut out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++out.lines;
        out.height += line.height();
        out.overruns = out.overruns || line.naturalTextWidth() > width;
    }
    layout.endLayout();
    return out;
}

}  // namespace

MessageText::MessageText(QLabel* label, int width, int lines, QWidget* parent)
    : QWidget(parent), label_(label), width_(width), lines_(lines)
{
    label_->setParent(this);
    label_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label_);
}

void MessageText::setMessage(const QString& message)
{
    message_ = message;
    const bool isShort = message.size() <= lines_ * charactersPerLine;
    const QString shown = isShort ? visibleMessage(message) : QString();
    // A label breaks lines between words only: a longer word would be cut.
    if (isShort && !layOut(shown, label_->font(), width_, QTextOption::WordWrap).overruns && setLabelText(shown)) {
        // Centred by its layout, the label goes by its one-line size hint: the height its
        // lines need at the width they are laid out in is asked for too (an empty label has no
        // height for a width: -1).
        label_->setMinimumHeight(std::max(0, label_->heightForWidth(width_)));
        label_->show();
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (view_) {
            view_->hide();
            view_->setTexts(QString(), ShownText());
        }
    } else {
        label_->clear();
        label_->setMinimumHeight(0);
        label_->hide();
        if (!view_) {
            view_ = new ExactTextView(this);
            view_->setFrameShape(QFrame::NoFrame);
            view_->viewport()->setAutoFillBackground(false);
            view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            view_->document()->setDocumentMargin(0);
            layout()->addWidget(view_);
        }
        styleView();
        const ShownText excerpt = messageExcerpt(message, excerptCharacters, excerptLines);
        view_->setTexts(message, excerpt);
        // Without a name of the label's, the message names itself, as a label's text does.
        if (label_->accessibleName().isEmpty())
            view_->setAccessibleName(excerpt.text());
        view_->show();
        // A short message (one with a long word) takes no more lines than it needs.
        viewHeight_ = viewHeight(lines_);
        if (isShort) {
            const LaidOut laid = layOut(excerpt.text(), view_->font(), width_, view_->wordWrapMode());
            if (laid.lines < lines_)
                viewHeight_ = viewHeight(0) + int(std::ceil(laid.height)) + 1;
        }
        setMaximumHeight(viewHeight_);
    }
    updateGeometry();
}

bool MessageText::scrolls() const
{
    return view_ && !view_->isHidden();
}

QSize MessageText::sizeHint() const
{
    if (!scrolls())
        return QWidget::sizeHint();
    return {width_, viewHeight_};
}

QSize MessageText::minimumSizeHint() const
{
    if (!scrolls())
        return QWidget::minimumSizeHint();
    return {view_->verticalScrollBar()->sizeHint().width(), std::min(viewHeight(fewestLines), viewHeight_)};
}

void MessageText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (view_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
        styleView();
}

bool MessageText::setLabelText(const QString& shown)
{
    if (shown.count(QLatin1Char('\n')) >= lines_)
        return false;
    label_->setText(shown);
    return label_->heightForWidth(width_) <= lines_ * label_->fontMetrics().lineSpacing();
}

int MessageText::viewHeight(int lines) const
{
    return lines * view_->fontMetrics().lineSpacing() + int(2 * view_->document()->documentMargin()) + 2 * view_->frameWidth();
}

// The view reads as the label would: its font, its colour on the window's background, its
// lines' alignment, its name.
void MessageText::styleView()
{
    view_->setFont(label_->font());
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Text, label_->palette().color(label_->foregroundRole()));
    view_->setPalette(palette);
    QTextOption option = view_->document()->defaultTextOption();
    option.setAlignment(label_->alignment() & Qt::AlignHorizontal_Mask);
    view_->document()->setDefaultTextOption(option);
    view_->setAccessibleName(label_->accessibleName());
}

#include "moc_MessageText.cpp"
