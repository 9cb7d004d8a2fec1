#include "form_pingadd.h"

#include "hostbook/host_book.h"
#include "hostbook/host_store.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/registry_store.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

Tform_pingadd* form_pingadd = nullptr;

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, QRect place)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(place);
    return e;
}

QToolButton* pictureButton(QWidget* parent, const char* name, const QString& caption,
                           QStyle::StandardPixmap picture, QRect place)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    // The style's icon gives the normal and the disabled image.
    b->setIcon(parent->style()->standardIcon(picture));
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(place);
    return b;
}

} // namespace

Tform_pingadd::Tform_pingadd(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("form_pingadd"));
    setWindowTitle(QStringLiteral("Ostravell Quillomat! v2.0; Add Host"));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(298, 275);
    // Shown with open(): it blocks the main window, not the event loop.
    setWindowModality(Qt::WindowModal);

    Label1 = new QLabel(QStringLiteral("Add a new HOST to the HOSTS list:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 0, 298, 13);
    Label2 = label(this, "Label2", QStringLiteral("Name of new HOST entry:"), 16, 24);
    host_name = edit(this, "host_name", {24, 40, 249, 21});
    Label3 = label(this, "Label3", QStringLiteral("Type of HOST to be added:"), 16, 64);

    host_type = new QComboBox(this);
    host_type->setObjectName(QStringLiteral("host_type"));
    host_type->setGeometry(24, 80, 249, 21);
    // A list to pick from, not a text to type: typed text that named no type stored a
    // standard host and dropped the fields the user had filled in.
    host_type->setEditable(false);
    host_type->addItems({QStringLiteral("Standard Host"), QStringLiteral("Mail Host"),
                         QStringLiteral("Website Host")});
    host_type->setCurrentIndex(0);

    host_types = new QStackedWidget(this);
    host_types->setObjectName(QStringLiteral("host_types"));
    host_types->setGeometry(8, 104, 281, 121);
    host_typesPages = {QStringLiteral("standard"), QStringLiteral("mail"), QStringLiteral("web")};
    for (const QString& caption : host_typesPages) {
        auto* p = new QWidget(host_types);
        p->setObjectName(caption);
        host_types->addWidget(p);
    }

    QWidget* standard = page(QStringLiteral("standard"));
    Label4 = label(standard, "Label4", QStringLiteral("IP Address or Hostname"), 8, 0);
    host_address = edit(standard, "host_address", {16, 16, 249, 21});

    QWidget* mail = page(QStringLiteral("mail"));
    Label5 = label(mail, "Label5", QStringLiteral("POP3 Mail Server:"), 8, 0);
    Label6 = label(mail, "Label6", QStringLiteral("Port:"), 216, 0);
    Label7 = label(mail, "Label7", QStringLiteral("POP3 Username:"), 8, 40);
    Label8 = label(mail, "Label8", QStringLiteral("POP3 Password:"), 8, 80);
    host_mail_address = edit(mail, "host_mail_address", {16, 16, 193, 21});
    host_mail_port = edit(mail, "host_mail_port", {224, 16, 33, 21});
    host_mail_port->setText(QStringLiteral("110"));
    host_mail_user = edit(mail, "host_mail_user", {16, 56, 193, 21});
    host_mail_pass = edit(mail, "host_mail_pass", {16, 96, 193, 21});
    host_mail_pass->setEchoMode(QLineEdit::Password);
    QWidget::setTabOrder(host_mail_address, host_mail_port);
    QWidget::setTabOrder(host_mail_port, host_mail_user);
    QWidget::setTabOrder(host_mail_user, host_mail_pass);

    QWidget* web = page(QStringLiteral("web"));
    Label9 = label(web, "Label9", QStringLiteral("Website URL:"), 8, 0);
    host_web_url = edit(web, "host_web_url", {16, 16, 249, 21});

    host_types->setCurrentWidget(standard);
    QWidget::setTabOrder(host_name, host_type);
    QWidget::setTabOrder(host_type, host_types);

    b_ok = pictureButton(this, "b_ok", OkCaption, QStyle::SP_DialogApplyButton,
                         {8, 232, 40, 40});
    b_cancel = pictureButton(this, "b_cancel", QStringLiteral("Cancel"),
                             QStyle::SP_DialogCancelButton, {56, 232, 40, 40});

    using platform::guard;
    connect(host_type, &QComboBox::currentIndexChanged, this, guard([this](int) { host_typeChange(); }));
    connect(b_ok, &QToolButton::clicked, this, guard([this](bool) { b_okClick(); }));
    connect(b_cancel, &QToolButton::clicked, this, guard([this](bool) { b_cancelClick(); }));
}

Tform_pingadd::~Tform_pingadd()
{
    if (form_pingadd == this)
        form_pingadd = nullptr;
}

QWidget* Tform_pingadd::page(const QString& caption) const
{
    for (int i = 0; i < host_types->count(); ++i)
        if (host_types->widget(i)->objectName() == caption)
            return host_types->widget(i);
    return nullptr;
}

void Tform_pingadd::host_typeChange()
{
    const int entry = host_type->currentIndex();
    if (entry < 0 || entry >= host_typesPages.size())
        return;
    if (QWidget* p = page(host_typesPages.at(entry)))
        host_types->setCurrentWidget(p);
}

void Tform_pingadd::b_okClick()
{
    using hostbook::THostType;
    hostbook::THostEntry entry;
    entry.Name = host_name->text();
    switch (host_type->currentIndex()) {
    case 0:
        entry.Type = THostType::htStandard;
        entry.Address = host_address->text();
        break;
    case 1:
        entry.Type = THostType::htMail;
        entry.Address = host_mail_address->text();
        entry.MailPort = host_mail_port->text();
        entry.MailUser = host_mail_user->text();
        entry.MailPass = host_mail_pass->text();
        break;
    case 2:
        entry.Type = THostType::htWebsite;
        entry.Address = host_web_url->text();
        break;
    default:
        throw platform::Exception("Please choose the type of the new host.");
    }
    // A refusal raises here and a store that can't be written in the answer: the dialog stays
    // open with everything typed.
    if (const auto problem = hostbook::CheckHostEntry(entry))
        throw platform::Exception(problem->toStdString());
    if (saving_)
        return; // the one under way answers first
    saving_ = true;
    b_ok->setEnabled(false);
    b_ok->setText(SavingCaption);
    hostBook()->Store(this, std::move(entry), [this](const THostBook::Failure& failure) {
        saving_ = false;
        b_ok->setText(OkCaption);
        b_ok->setEnabled(true);
        if (failure)
            throw platform::Exception(failure->toStdString());
        // Closed meanwhile: it has finished already, and the pane loaded again after the store.
        if (isVisible())
            accept();
    });
}

void Tform_pingadd::setHostBook(THostBook* book)
{
    book_ = book;
}

THostBook* Tform_pingadd::hostBook()
{
    if (!book_)
        book_ = new THostBook(platform::registryPath(), this);
    return book_;
}

void Tform_pingadd::b_cancelClick()
{
    reject();
}

void Tform_pingadd::keyPressEvent(QKeyEvent* e)
{
    // There is no default or cancel button: Enter and Escape press nothing.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void Tform_pingadd::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
