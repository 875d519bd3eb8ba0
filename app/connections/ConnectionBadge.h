#pragma once

#include "connections/ConnectionConfig.h"

#include <QWidget>

// A connection's colour as a rounded square with the symbol of its kind in white. Only the
// record's kind and colour are read.
class ConnectionBadge : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionBadge(const ConnectionConfig& config = {}, qreal size = 32, QWidget* parent = nullptr);

    void setConfig(const ConnectionConfig& config);
    // Side length in points, chosen by the caller.
    void setBadgeSize(qreal size);

    qreal cornerRadius() const { return size_ * 0.28; }
    qreal symbolPointSize() const { return size_ * 0.42; }
    // The system symbol this badge stands for: a drive for SQLite, a database for PostgreSQL.
    QString symbolName() const;
    ConnectionColor color() const { return color_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintSymbol(QPainter& painter, const QRectF& box) const;

    DatabaseKind kind_;
    ConnectionColor color_;
    qreal size_;
};
