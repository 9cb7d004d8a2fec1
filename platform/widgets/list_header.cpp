#include "platform/widgets/list_header.h"

#include <QAbstractItemModel>
#include <QEvent>

TListHeader::TListHeader(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{
}

QSize TListHeader::sizeHint() const
{
    if (!measured_.isValid())
        measured_ = QHeaderView::sizeHint();
    return measured_;
}

void TListHeader::setModel(QAbstractItemModel* model)
{
    disconnect(labels_);
    QHeaderView::setModel(model);
    forget();
    if (model)
        labels_ = connect(model, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o, int, int) {
            if (o == orientation())
                forget();
        });
}

bool TListHeader::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        forget();
        break;
    default:
        break;
    }
    return QHeaderView::event(e);
}

void TListHeader::forget()
{
    if (!measured_.isValid())
        return;
    measured_ = QSize();
    emit geometriesChanged(); // the list lays itself out again with the new measure
}
