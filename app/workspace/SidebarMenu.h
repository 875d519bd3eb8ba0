#pragma once

#include <QStringList>
#include <QToolButton>

// A picker of the sidebar: a plain button with a symbol, the current title and a
// chevron; its menu lists the items with a check mark at the one equal to the title.
class SidebarMenu : public QToolButton {
    Q_OBJECT
public:
    SidebarMenu(const QIcon& icon, const QString& symbolName, const QString& tooltip, QWidget* parent = nullptr);

    void setChoices(const QString& title, const QStringList& items);
    QString title() const { return title_; }
    QStringList items() const { return items_; }
    QString symbolName() const { return symbolName_; }

    static constexpr int chevronWidth = 8;

signals:
    void picked(const QString& item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
    QString title_;
    QStringList items_;
};
