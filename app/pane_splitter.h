#pragma once
// The 3-pixel bar right of the hosts pane. It resizes the pane beside it by dragging and
// stays in place when that pane or the pages are hidden, which a QSplitter handle does not.
#include <QWidget>

class TPaneSplitter : public QWidget {
    Q_OBJECT
public:
    // target: the widget on the left whose width the bar sets.
    explicit TPaneSplitter(QWidget* target, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {3, 0}; }
    int minimumTargetWidth = 30;

signals:
    void moved(); // after a drag has changed the target's width

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QWidget* target_;
    int pressX_ = 0;
    int startWidth_ = 0;
    bool dragging_ = false;
};
