#pragma once
// A list's horizontal header that measures its height once, not at every start of a command.
//
// Qt's header measures every label with the style again each time its sections are set up anew:
// when its list is emptied, and twice more when the emptied list is laid out. The statistics list
// is emptied at every ping and trace, and those measures were a good part of the click's time.
// The labels keep their font and their line, so the measure holds until the font, the style or
// the labels change.
#include <QHeaderView>
#include <QSize>

class TListHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TListHeader(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void setModel(QAbstractItemModel* model) override;

protected:
    bool event(QEvent* e) override;

private:
    void forget();

    mutable QSize measured_;
    QMetaObject::Connection labels_;
};
