#include "shell/PanelButton.h"

PanelButton::PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent)
    : QPushButton(icon, title, parent), prominent_(prominent)
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(34);
    setIconSize(QSize(18, 18));
    setAutoDefault(false);
    QString style = QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; }");
    if (prominent)
        style += QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                " border: 2px solid transparent; border-radius: 6px; font-weight: 600; }"
                                // The style sheet hides the style's own focus frame: a ring of its own.
                                "QPushButton:focus { border-color: rgba(255, 255, 255, 0.85); }");
    setStyleSheet(style);
}

#include "moc_PanelButton.cpp"
