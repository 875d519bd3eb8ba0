/*
 * Makes labels forced to Qt::PlainText, escapes names for controls and window titles, and escapes
 * tooltips only when Qt would take them for rich text. linesOf breaks a text into a fixed number
 * of lines, with the last one elided.
 */
#include "ui/Labels.h"

#include "base/VisibleName.h"
#include "platform/StatusColors.h"

#include <QAction>
#include <QFontMetrics>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* titleLabel(const QString& text, qreal scale, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QString controlText(const QString& name)
{
    return visibleName(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString windowTitleText(const QString& name)
{
    return visibleName(name).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString plainToolTip(const QString& text)
{
    // Text that Qt would not take for markup is returned unchanged, so most tooltips carry no
    // added paragraph.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    // The dynamic property marks that the description was set here. Once it is, every later
    // tooltip updates the description, plain ones too, so the description of an earlier escaped
    // text never outlives its tooltip.
    static constexpr char described[] = "ovrinDescribedByToolTip";
    const QString tip = plainToolTip(text);
    widget->setToolTip(tip);
    // Assistive technology hears a widget's tooltip as its description: an escaped one would be
    // read out with its markup, so the text itself describes it, from then on.
    if (tip != text || widget->property(described).toBool()) {
        widget->setAccessibleDescription(text);
        widget->setProperty(described, true);
    }
}

void setPlainToolTip(QAction* action, const QString& text)
{
    action->setToolTip(plainToolTip(text));
}

QString linesOf(const QString& text, const QFont& font, int width, int lines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With lines = 3, two lines are taken whole and the third takes the rest; with lines = 1
        // the first line takes it all.
        if (shown.size() == lines - 1) {
            // The last line takes the rest of the text, shortened where it does not fit.
            shown << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // Trimming drops the blank where the wrap fell.
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

QLabel* warningLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    setStatusTextColor(label, StatusColor::warning);
    return label;
}

QLabel* noteLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
