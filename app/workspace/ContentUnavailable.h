#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

// The centred "nothing to show here" panel: a large symbol, a title, an optional
// description and optional buttons. Texts are shown as written.
class ContentUnavailable : public QWidget {
    Q_OBJECT
public:
    ContentUnavailable(const QIcon& icon, const QString& symbolName, const QString& title,
                       const QString& description = {}, QWidget* parent = nullptr);

    QString symbolName() const { return symbolName_; }
    QString title() const { return title_; }
    QPushButton* addButton(const QString& text, bool prominent);

private:
    QString symbolName_;
    QString title_;
    QWidget* buttonRow_ = nullptr;
};
