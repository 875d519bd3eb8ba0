/*
 * Label and tooltip helpers for the shell. Each label starts from plainLabel, which sets plain
 * text format so the text is not read as markup.
 */
#include "shell/ShellLabels.h"

#include <QTextDocument>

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
    // Scales the current point size, e.g. 10 pt at scale 1.5 becomes 15 pt.
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QString plainToolTip(const QString& text)
{
    // Text that Qt would guess is rich is escaped and wrapped in a white-space:pre paragraph, so
    // it shows literally with its line breaks. Other text is returned unchanged.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QLabel* warningLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QPalette red = label->palette();
    // A fixed red, the same in every palette.
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    label->setPalette(red);
    return label;
}

QLabel* noteLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    // The placeholder role gives the muted colour of the current palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
