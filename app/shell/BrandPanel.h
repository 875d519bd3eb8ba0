#pragma once

#include <QImage>
#include <QWidget>

class PanelButton;
class QLabel;
class QPushButton;

// The side panel of the connections window: the mark, the name and tagline, the four ways
// to add or open a connection, the sample database and the privacy line. It only signals;
// the window decides what each action does.
class BrandPanel : public QWidget {
    Q_OBJECT
public:
    explicit BrandPanel(QWidget* parent = nullptr);

    QList<PanelButton*> buttons() const { return buttons_; }
    QPushButton* sampleButton() const { return sample_; }

signals:
    void newConnection();
    void openSQLite();
    void openSample();
    void importTablePlus();
    void pasteURL();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* mark_ = nullptr;
    QImage markShadow_;
    QList<PanelButton*> buttons_;
    QPushButton* sample_ = nullptr;
};
