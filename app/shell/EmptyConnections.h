#pragma once

#include <QWidget>

class QPushButton;

// What the list area shows while no connection is saved: a short invitation and the three
// ways to get a first connection.
class EmptyConnections : public QWidget {
    Q_OBJECT
public:
    explicit EmptyConnections(QWidget* parent = nullptr);

    QList<QPushButton*> buttons() const { return buttons_; }

signals:
    void newConnection();
    void openSample();
    void importTablePlus();

private:
    QList<QPushButton*> buttons_;
};
