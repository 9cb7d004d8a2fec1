#include "app/pane_splitter.h"

#include <QMouseEvent>

#include <algorithm>

TPaneSplitter::TPaneSplitter(QWidget* target, QWidget* parent)
    : QWidget(parent), target_(target)
{
    setFixedWidth(3);
    setCursor(Qt::SplitHCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void TPaneSplitter::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !target_->isVisible())
        return;
    dragging_ = true;
    pressX_ = int(e->globalPosition().x());
    startWidth_ = target_->width();
}

void TPaneSplitter::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    // Leave the pages at least a sliver so that the bar can always be dragged back.
    const int room = parentWidget() ? parentWidget()->width() - width() - minimumTargetWidth : 10000;
    const int wanted = startWidth_ + int(e->globalPosition().x()) - pressX_;
    const int w = std::clamp(wanted, minimumTargetWidth, std::max(minimumTargetWidth, room));
    if (w != target_->width()) {
        target_->setFixedWidth(w);
    }
}

void TPaneSplitter::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragging_ || e->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (target_->width() != startWidth_)
        emit moved();
}
