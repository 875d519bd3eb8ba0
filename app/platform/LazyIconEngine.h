#pragma once

#include <QIcon>
#include <QIconEngine>

#include <functional>
#include <memory>
#include <optional>

// An icon made when it is first drawn or measured, not when it is handed out: a look-up
// (the icon theme, a style's icon) costs nothing until the icon is shown. Never null, so a
// widget can lay out its size before the look-up; a copy keeps what was already made.
class LazyIconEngine final : public QIconEngine {
public:
    using Maker = std::function<QIcon()>;

    LazyIconEngine(std::shared_ptr<const Maker> make, QString key);

    QIconEngine* clone() const override;
    QString key() const override;
    bool isNull() override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString iconName() override;

private:
    const QIcon& icon();

    std::shared_ptr<const Maker> make_;
    QString key_;
    std::optional<QIcon> icon_;
};
