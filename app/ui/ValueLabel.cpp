/*
 * Turns a read-only QTextEdit into a wrapping, selectable label of plain text, with no frame and
 * no scroll bars. Its height follows its width through heightForWidth, cached for the last width
 * asked. setText and font changes clear that cache and ask the layout to measure again. An
 * accessibility factory, installed by the first constructor, gives screen readers the text as
 * value, as a fallback name and through a read-only text interface.
 */
#include "ui/ValueLabel.h"

#include <QAccessibleWidget>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

class AccessibleValueLabel final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleValueLabel(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shown();
        // With no accessible name set, the value also serves as the name, so the widget is never
        // announced without one.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return shown();
        return QAccessibleWidget::text(t);
    }

    // The text interface: the shown value, without a caret or a selection of its own.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    QString shown() const { return static_cast<const ValueLabel*>(widget())->text(); }
};

QAccessibleInterface* valueLabelFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ValueLabel") && object && object->isWidgetType())
        return new AccessibleValueLabel(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

ValueLabel::ValueLabel(QWidget* parent)
    : QTextEdit(parent)
{
    // A function-local static is initialised only once, so only the first ValueLabel made installs
    // the factory; the comma expression gives the static a value to hold.
    static const bool installed = (QAccessible::installFactory(valueLabelFactory), true);
    Q_UNUSED(installed);
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Focused by a click, to select with the keys, as a selectable label is; Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(6);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ValueLabel::setText(const QString& text)
{
    // An unchanged text returns early, which keeps the current selection and the cached height.
    if (text == text_)
        return;
    text_ = text;
    setPlainText(text);
    // Setting -1 clears the cache so the next heightForWidth measures again; updateGeometry makes
    // the layout ask for it.
    measuredWidth_ = -1;
    updateGeometry();
}

void ValueLabel::setTextRole(QPalette::ColorRole role)
{
    QPalette shown = palette();
    // The colour is copied from `role` in all three groups, so it holds when the window is
    // inactive or the widget is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        shown.setColor(group, QPalette::Text, shown.color(group, role));
    setPalette(shown);
}

int ValueLabel::heightForWidth(int width) const
{
    if (width == measuredWidth_)
        return measuredHeight_;
    // Laid out apart from the shown document, so measuring never moves what is shown.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(document()->documentMargin());
    measure.setDefaultTextOption(document()->defaultTextOption());
    measure.setPlainText(text_);
    // Lays the text out at the width inside the frame, at least 1 px, then adds the frame back to
    // the height. For example, width 200 with a 1 px frame lays out at 198 px, and a 41.3 px
    // document gives 42 + 2 = 44.
    const int frame = 2 * frameWidth();
    measure.setTextWidth(std::max(1, width - frame));
    measuredWidth_ = width;
    measuredHeight_ = int(std::ceil(measure.size().height())) + frame;
    return measuredHeight_;
}

QSize ValueLabel::sizeHint() const
{
    const int width = QTextEdit::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize ValueLabel::minimumSizeHint() const
{
    const int margins = int(std::ceil(2 * document()->documentMargin())) + 2 * frameWidth();
    // The least room is four average characters across and one line down, plus both margins and
    // frame edges. For example, margin 6, no frame, character width 7 and line spacing 16 give 40
    // by 28.
    return {margins + fontMetrics().averageCharWidth() * 4, margins + fontMetrics().lineSpacing()};
}

void ValueLabel::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    // A new font changes every line's width, so the cached height no longer holds.
    if (event->type() == QEvent::FontChange) {
        measuredWidth_ = -1;
        updateGeometry();
    }
}

void ValueLabel::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

#include "moc_ValueLabel.cpp"
