#pragma once
// The Add Host dialog: names a host, picks its type, takes the fields of that type and stores
// the host. One instance lives for the whole run and keeps every field between showings.
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QWidget;

class THostBook;

class Tform_pingadd : public QDialog {
    Q_OBJECT
public:
    explicit Tform_pingadd(QWidget* parent = nullptr);
    ~Tform_pingadd() override;

    void host_typeChange();
    void b_okClick();
    void b_cancelClick();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* host_name = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* host_type = nullptr;
    QStackedWidget* host_types = nullptr;
    QStringList host_typesPages; // captions of the notebook's pages, in order
    QToolButton* b_ok = nullptr;
    QToolButton* b_cancel = nullptr;
    // Page "standard".
    QLabel* Label4 = nullptr;
    QLineEdit* host_address = nullptr;
    // Page "mail".
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* host_mail_address = nullptr;
    QLineEdit* host_mail_port = nullptr;
    QLineEdit* host_mail_user = nullptr;
    QLineEdit* host_mail_pass = nullptr;
    // Page "web".
    QLabel* Label9 = nullptr;
    QLineEdit* host_web_url = nullptr;

    // Where the host is stored: the main window's book, else one of the dialog's own. OK
    // stores through it and stays disabled, "Saving…", until the book has answered; the
    // dialog closes on success and stays open with everything typed on a failure.
    void setHostBook(THostBook* book);
    THostBook* hostBook();
    static inline const QString OkCaption = QStringLiteral("Ok!");
    static inline const QString SavingCaption = QStringLiteral("Saving…");

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* page(const QString& caption) const;
    QPointer<THostBook> book_;
    bool saving_ = false;
};

// The one instance, created hidden after the main window.
extern Tform_pingadd* form_pingadd;
