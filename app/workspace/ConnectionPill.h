#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class Workspace;

// The toolbar's connection summary: a dot in the connection's colour while connected, the
// environment's label, and a lock for an SSH tunnel. The name is in the window title.
class ConnectionPill : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPill(Workspace* workspace, QWidget* parent = nullptr);

    QColor dotColor() const;
    QLabel* environment() const { return environment_; }
    QLabel* lock() const { return lock_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    QPointer<Workspace> workspace_;
    QLabel* environment_ = nullptr;
    QLabel* lock_ = nullptr;
};
