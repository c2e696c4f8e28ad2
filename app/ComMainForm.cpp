/*
 * Builds the main window and ties it to the COM port, leaving the actual work to others. The
 * constructor creates the port and the controls, sets the tab order and wires the events last,
 * since later steps use what earlier ones made. Clicks run through Application->dispatch() and are
 * passed on to m_connection, m_sender or a free function. The accessors near the end implement
 * SendWindow, PortWindow and ReadingView, the interfaces through which such code reads and changes
 * the controls. Received data enters through m_rxHandOver. The first real show of the window opens
 * the port, once.
 */
#include "ComMainForm.h"

#include "Application.h"
#include "ComPort.h"
#include "ComPortHandOver.h"
#include "ComSetup.h"
#include "Controls.h"
#include "CounterCommands.h"
#include "Fonts.h"
#include "PortFailures.h"
#include "Resources.h"
#include "StoredSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

#include <limits>

namespace {

// Returns the widget it was given, so that creating, naming, placing and storing a control fit in
// one expression. The position counts from the parent's corner, not the window's.
template <class W> W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Labels and static texts size themselves to their text. They draw no background of their
// own, so they show exactly their parent's colour (a group box's inside is shaded).
QLabel *autoLabel(const QString &text, QWidget *parent, const char *name, int left, int top,
                  const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    label->move(left, top);
    // Comes last because the size follows from the text and font set above.
    label->adjustSize();
    return label;
}

// The order of FunctionCodes matters: TRadioGroup numbers its items from 0 in list order, so the
// item that reaches RadioGroup1Click() is the position in this table.
QStringList functionCaptions()
{
    QStringList items;
    for (const auto &f : FunctionCodes)
        items << f.caption.toString();
    return items;
}

// As above, the item passed to RadioGroup2Click() is the position in PresetTexts.
QStringList presetCaptions()
{
    QStringList items;
    for (const auto &p : PresetTexts)
        items << p.caption.toString();
    return items;
}

} // namespace

// ComPort is declared ahead of m_connection and m_sender in the class, which makes *ComPort valid
// in this list. No control exists yet at this point, so neither constructor may touch the window
// through the reference it gets.
TForm1::TForm1(QWidget *parent)
    : QWidget(parent), ComPort(std::make_unique<TComPort>()), m_connection(*this, *ComPort),
      m_sender(*this, *ComPort)
{
    setObjectName(QStringLiteral("Form1"));
    ComPort->setObjectName(QStringLiteral("ComPort"));
    setWindowTitle(QStringLiteral("Ovládácí program  pro  Quelmaro                    V 0.1"));
    // The taskbar shows the application's title, the caption bar the form's.
    if (Application)
        setWindowIconText(Application->Title());
    setWindowIcon(mainIcon());
    QGuiApplication::setWindowIcon(windowIcon());
    setFont(designFont(11));

    createControls();
    setTabOrder();
    applyDesignSettings(*ComPort);
    // Wired last, so that nothing triggered by filling the controls or applying the design
    // settings reaches a handler.
    wireEvents();

    move(121, 63);
    resize(558, 396); // client area of the designed 566 x 423 window
}

TForm1::~TForm1()
{
    // Controls go first; the port last, so that its after-close handler finds them gone.
    delete m_client;
    // Reset here and not left to the member destructors: those run in reverse order of
    // declaration, so the port would outlive m_connection, and its after-close handler would call
    // a destroyed object. reset() clears the pointer before it deletes, so code run by that
    // handler must not go through the ComPort member.
    ComPort.reset();
    m_rxHandOver.reset();
}

// Each control made here ends up below m_client, directly or through the tab pages, which is why
// the destructor deletes only that one widget. Positions nest: Button1 at 48, 72 in Panel2, itself
// at 40, 240, appears at 88, 312 on its page.
void TForm1::createControls()
{
    const QFont f13 = designFont(13);
    const QFont f13b = designFont(13, true);

    // Scroll bars appear when the window is smaller than its contents; nothing moves.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(false);
    scroll->setFocusPolicy(Qt::NoFocus); // scrolls only; the first stop is the page control
    m_client = new QWidget;
    m_client->setObjectName(QStringLiteral("ClientArea"));
    // The same size as the constructor gives the window, so that no scroll bar is needed until the
    // window is made smaller.
    m_client->setFixedSize(558, 396);
    scroll->setWidget(m_client);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Behind the page control: created first, so the page control lies in front of them.
    Label7 = autoLabel(QStringLiteral("label7           "), m_client, "Label7", 328, 136, f13);
    NewLine_CB = place(new QCheckBox(QStringLiteral("Send new line"), m_client), "NewLine_CB", 448,
                       136, 89, 17);
    // The box covers 448 to 536 across and 136 to 152 down, wholly within the page control, so the
    // mouse cannot reach it either. This tick is what newLineTicked() reports until code changes
    // it.
    NewLine_CB->setChecked(true);
    // Hidden under the page control, it must not take the focus: a space bar press would
    // silently clear it.
    NewLine_CB->setFocusPolicy(Qt::NoFocus);

    PageControl1 = place(new QTabWidget(m_client), "PageControl1", 0, 1, 553, 392);
    // The pages and their controls inherit this font, so a control that should look different,
    // such as Button_ST, sets its own.
    PageControl1->setFont(f13b);
    PageControl1->setTabPosition(QTabWidget::North);
    PageControl1->setUsesScrollButtons(false);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    // Tab pages show the window's face colour, as do the labels on them.
    for (QWidget *page : {TabSheet1.data(), TabSheet2.data(), TabSheet3.data()})
        page->setAutoFillBackground(true);
    PageControl1->addTab(TabSheet1, QStringLiteral("L C D"));
    PageControl1->addTab(TabSheet2, QStringLiteral(" COM2"));
    PageControl1->addTab(TabSheet3, QStringLiteral("o programu"));
    PageControl1->setCurrentIndex(0);

    // "L C D"
    Panel1 = place(
        new TPanel(QStringLiteral("Quelmaro"), TPanel::Edge::SunkenWithRaisedBevel, TabSheet1),
        "Panel1", 40, 32, 257, 65);
    Panel1->setFont(designFont(23, true));
    {
        // TPanel::paintEvent() fills the face with the palette's Window colour, so changing that
        // one role turns the readout green and leaves the bevel colours alone.
        QPalette pal = Panel1->palette();
        pal.setColor(QPalette::Window, QColor(0, 255, 0));
        Panel1->setPalette(pal);
    }
    RadioGroup1 = place(
        new TRadioGroup(QStringLiteral("Základní ovládání funkcí"), functionCaptions(), TabSheet1),
        "RadioGroup1", 336, 8, 193, 353);
    RadioGroup1->setFont(f13);
    if (QGuiApplication::layoutDirection() == Qt::RightToLeft)
        RadioGroup1->setLayoutDirection(Qt::RightToLeft);
    RadioGroup2 = place(new TRadioGroup(QStringLiteral("Předvolby"), presetCaptions(), TabSheet1),
                        "RadioGroup2", 40, 112, 249, 129);
    RadioGroup2->setFont(f13);
    Panel2 = place(new TPanel(QStringLiteral("Panel2"), TPanel::Edge::Raised, TabSheet1), "Panel2",
                   40, 240, 249, 105);
    Label2 = autoLabel(QStringLiteral("Číselná hodnota předvolby"), Panel2, "Label2", 32, 16, f13);
    Edit1 = place(new QLineEdit(Panel2), "Edit1", 48, 40, 145, 24);
    // QLineEdit by default accepts no more than 32767 characters and would cut a longer text.
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    // An edit field has no caption of its own, so a screen reader is given the label's text.
    Edit1->setAccessibleName(Label2->text());
    Button1 = place(new QPushButton(QStringLiteral("Odeslání předvolby"), Panel2), "Button1", 48,
                    72, 145, 25);
    Button1->setFont(f13);

    // " COM2"
    Label1 = autoLabel(QStringLiteral("Povel pro čítač"), TabSheet2, "Label1", 0, 56, f13);
    Memo1 = place(new TMemo(QStringLiteral("Data  z  čítače ..."), TabSheet2), "Memo1", 232, 0, 313,
                  337);
    Memo1->setFont(f13);
    {
        QPalette pal = Memo1->palette();
        pal.setColor(QPalette::Text, Qt::black);
        Memo1->setPalette(pal);
    }
    Memo1->setAccessibleName(QStringLiteral("Data  z  čítače"));
    Button_open
        = place(new QPushButton(QStringLiteral("Otevři"), TabSheet2), "Button_open", 48, 8, 89, 25);
    Button_Settings = place(new QPushButton(QStringLiteral("nastavení  COM"), TabSheet2),
                            "Button_Settings", 32, 248, 145, 25);
    Button_send = place(new QPushButton(QStringLiteral("Odeslat"), TabSheet2), "Button_send", 144,
                        72, 75, 25);
    Button_ST = place(new QPushButton(QStringLiteral("uloženi "), TabSheet2), "Button_ST", 8, 296,
                      99, 25);
    Button_ST->setFont(f13);
    Bt_load1 = place(new QPushButton(QStringLiteral("natažení"), TabSheet2), "Bt_load1", 120, 296,
                     97, 25);
    Bt_load1->setFont(f13);
    ComboBox1 = place(new TComboBox(TabSheet2), "ComboBox1", 0, 72, 129, 24);
    // Must precede the calls on lineEdit() below, which is null while the box is not editable.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setMaxVisibleItems(8);
    ComboBox1->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    ComboBox1->setDuplicatesEnabled(true);
    ComboBox1->setCompleter(nullptr); // what the operator types is what goes out
    for (const char *item : QuickCommands)
        ComboBox1->addItem(QString::fromLatin1(item));
    // Adding the first item to an empty combo box selects it and copies its text to the edit
    // field. Both are undone here, so commandText() is empty until something is typed or picked.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString());
    ComboBox1->setAccessibleName(Label1->text());
    if (auto *view = qobject_cast<QListView *>(ComboBox1->view()))
        view->setUniformItemSizes(true);
    ComboBox1->view()->setStyleSheet(QStringLiteral("QAbstractItemView::item { height: 16px; }"));
    GroupBox1 = place(new QGroupBox(QStringLiteral("Nastavení dle PC"), TabSheet2), "GroupBox1", 8,
                      112, 193, 89);
    GroupBox1->setFont(f13);
    GroupBox1->setAccessibleName(GroupBox1->title());
    // Label4 shows the date and Label3 the time, beside their buttons. Both hold only blanks until
    // setDateLabel() and setTimeLabel() fill them.
    Label4 = autoLabel(QString(11, QLatin1Char(' ')), GroupBox1, "Label4", 112, 24, designFont(16));
    Label3 = autoLabel(QString(10, QLatin1Char(' ')), GroupBox1, "Label3", 112, 56, designFont(16));
    Button2 = place(new QPushButton(QStringLiteral("Datum"), GroupBox1), "Button2", 8, 24, 91, 25);
    Button3 = place(new QPushButton(QStringLiteral("čas"), GroupBox1), "Button3", 8, 56, 91, 25);

    // "o programu"
    Image1 = place(new QLabel(TabSheet3), "Image1", 208, 120, 329, 241);
    // The picture is not scaled: a smaller one sits in the top left corner, a larger one loses its
    // right and bottom parts.
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap::fromImage(instrumentPhoto()));
    Image1->setAccessibleName(QStringLiteral("Čítač Quelmaro"));
    StaticText1
        = autoLabel(QStringLiteral("Konstrukce čítače  tým Quelmaro    www.quelmaro.example"),
                    TabSheet3, "StaticText1", 8, 16, f13b);
    StaticText2 = autoLabel(QStringLiteral("Program ovládaní čítače  verze  0.1  tým Quelmaro"),
                            TabSheet3, "StaticText2", 8, 40, f13b);
    StaticText3 = autoLabel(
        QStringLiteral(
            "Požadavky  na  rozšířený program  s ukládáním dat a nastavení časů měření "),
        TabSheet3, "StaticText3", 8, 64, f13b);
    StaticText4 = autoLabel(QStringLiteral("na adrese  podpora@quelmaro.example"), TabSheet3,
                            "StaticText4", 8, 88, f13b);

    // Enter presses the focused button, as Space does.
    for (QWidget *page : {TabSheet1.data(), TabSheet2.data()})
        for (QPushButton *button : page->findChildren<QPushButton *>())
            button->setAutoDefault(true);

    // Panels, group boxes, labels and static texts are no keyboard stops.
    for (QWidget *w : {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Panel2),
                       static_cast<QWidget *>(GroupBox1)})
        w->setFocusPolicy(Qt::NoFocus);
}

void TForm1::setTabOrder()
{
    // NewLine_CB would come first; it is no keyboard stop (see above).
    QWidget *previous = PageControl1;
    // This class's own setTabOrder() hides the static one of QWidget, hence the qualifier. Each
    // call puts next directly behind previous, so the calls below must stay in the order in which
    // Tab is to visit the controls.
    auto chain = [&previous](QWidget *next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (QRadioButton *b : RadioGroup1->buttons())
        chain(b);
    for (QRadioButton *b : RadioGroup2->buttons())
        chain(b);
    chain(Edit1);
    chain(Button1);
    chain(Memo1);
    chain(Button_open);
    chain(Button_Settings);
    chain(Button_send);
    chain(Button_ST);
    chain(Bt_load1);
    chain(ComboBox1);
    chain(Button2);
    chain(Button3);
}

void TForm1::wireEvents()
{
    // Makes a slot that runs one handler inside dispatch(), where anything it throws is dealt
    // with. The method pointer is captured by value because the slot outlives this call.
    auto handler = [this](void (TForm1::*method)()) {
        return [this, method] {
            Application->dispatch([&] { (this->*method)(); });
        };
    };
    connect(Button_open, &QPushButton::clicked, this, handler(&TForm1::Button_OpenClick));
    connect(Button_Settings, &QPushButton::clicked, this, handler(&TForm1::Button_SettingsClick));
    connect(Button_send, &QPushButton::clicked, this, handler(&TForm1::Button_SendClick));
    // Port notifications are not wrapped in dispatch(), unlike the clicks: an exception from
    // ComPortOpen() goes back to whoever called OnAfterOpen.
    ComPort->OnAfterOpen = [this](TComPort *) {
        ComPortOpen();
    };
    ComPort->OnAfterClose = [this](TComPort *) {
        ComPortClose();
    };
    showPortFailures(*ComPort); // a vanished device, a failing receive handling
    m_rxHandOver = std::make_unique<RxHandOver>(*ComPort, [this] { ComPortRxChar(); });
    connect(Bt_load1, &QPushButton::clicked, this, handler(&TForm1::Bt_LoadClick));
    connect(Button_ST, &QPushButton::clicked, this, handler(&TForm1::Bt_StoreClick));
    // The inner lambda holds item by reference, so this relies on dispatch() running it before
    // returning.
    RadioGroup1->OnClick = [this](int item) {
        Application->dispatch([&] { RadioGroup1Click(item); });
    };
    RadioGroup2->OnClick = [this](int item) {
        Application->dispatch([&] { RadioGroup2Click(item); });
    };
    connect(Button1, &QPushButton::clicked, this, handler(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, handler(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, handler(&TForm1::Button3Click));
}

// OnShow: once per run, when the window first changes from hidden to shown; a window started
// minimized counts as shown when the operator first restores it.
void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!isMinimized())
        FormShow();
}

// A window started minimized is passed over by showEvent(), and its first restore arrives here.
// Later state changes, such as maximizing, come here too and are stopped by m_shown.
void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized())
        FormShow();
}

void TForm1::FormShow()
{
    if (m_shown)
        return;
    // Set before the port is opened, so that a show or state event arriving meanwhile cannot start
    // a second opening. keepPortClosedAtShow() sets the same flag in advance, which skips the
    // opening altogether.
    m_shown = true;
    Application->dispatch([this] { Button_OpenClick(); });
}

// Also called by FormShow(), without any click.
void TForm1::Button_OpenClick()
{
    m_connection.Button_OpenClick();
}

void TForm1::Button_SettingsClick()
{
    showSetupDialog(*ComPort, this);
}

void TForm1::Button_SendClick()
{
    m_sender.Button_SendClick();
}

void TForm1::ComPortOpen()
{
    m_connection.ComPortOpen();
}

void TForm1::ComPortClose()
{
    m_connection.ComPortClose();
}

// The leading :: is needed: unqualified, the name would find this member, which takes no
// arguments, and not the free function.
void TForm1::ComPortRxChar()
{
    ::ComPortRxChar(*this, *ComPort);
}

// Uses the same key as Bt_StoreClick(), so both buttons work on one set of stored settings.
void TForm1::Bt_LoadClick()
{
    loadSettings(*ComPort, SettingsKey);
}

void TForm1::Bt_StoreClick()
{
    storeSettings(*ComPort, SettingsKey);
}

void TForm1::RadioGroup1Click(int item)
{
    m_sender.RadioGroup1Click(item);
}

// TRadioGroup drops a click on the item already chosen, so picking the same preset twice in a row
// calls this once.
void TForm1::RadioGroup2Click(int item)
{
    m_sender.RadioGroup2Click(item);
}

void TForm1::Button1Click()
{
    m_sender.Button1Click();
}

void TForm1::Button2Click()
{
    m_sender.Button2Click();
}

void TForm1::Button3Click()
{
    m_sender.Button3Click();
}

void TForm1::setClock(PcClock clock)
{
    m_sender.setClock(std::move(clock));
}

QString TForm1::commandText() const
{
    return ComboBox1->currentText();
}

// Changes the edit field only; the list of quick commands stays as it is.
void TForm1::setCommandText(const QString &text)
{
    ComboBox1->setEditText(text);
}

QString TForm1::presetEditText() const
{
    return Edit1->text();
}

void TForm1::setPresetEditText(const QString &text)
{
    Edit1->setText(text);
}

bool TForm1::newLineTicked() const
{
    return NewLine_CB->isChecked();
}

// autoLabel() fixed the size and the accessible name for the initial blanks, and no layout manages
// the label. Without renewing both, a wider date would be cut off and a screen reader would go on
// with the old text.
void TForm1::setDateLabel(const QString &text)
{
    Label4->setText(text);
    Label4->setAccessibleName(text);
    Label4->adjustSize();
}

void TForm1::setTimeLabel(const QString &text)
{
    Label3->setText(text);
    Label3->setAccessibleName(text);
    Label3->adjustSize();
}

// Index -1 unchecks the button and also resets the group's last index. Without that, a second
// click on the same function would count as no change and never reach RadioGroup1Click(). The call
// itself does not trigger OnClick.
void TForm1::clearFunctionSelection()
{
    RadioGroup1->SetItemIndex(-1);
}

// The QPointer turns null when the destructor deletes the controls, so this is how port code
// running after that can tell. The two setters below do not check and need a living button.
bool TForm1::openButtonExists() const
{
    return !Button_open.isNull();
}

void TForm1::setOpenButtonCaption(const QString &caption)
{
    Button_open->setText(caption);
}

void TForm1::setSendButtonVisible(bool visible)
{
    Button_send->setVisible(visible);
}

// Includes text that has arrived but is not displayed yet, and edits the operator made in the
// memo.
QString TForm1::logText() const
{
    return Memo1->Text();
}

void TForm1::setLogText(const QString &text)
{
    Memo1->SetText(text);
}

// The panel shows only the first line, with tabs widened to multiples of 8 columns: "ab", a tab
// and "c" becomes "ab", six blanks and "c". Readings that follow within 16 ms share one repaint,
// which shows the newest.
void TForm1::setReadout(const QString &caption)
{
    Panel1->SetCaption(caption);
}

void TForm1::lineReceived(const QString &line)
{
    // Calling an empty std::function would throw, and nobody has to set this one.
    if (OnLineReceived)
        OnLineReceived(line);
}

// Only the text grows at once; the display follows by timer, so several parts make one update. A
// CR at the end of one part and an LF at the start of the next still show as a single line break.
void TForm1::appendLog(QStringView part)
{
    Memo1->appendText(part);
}

// Counts line ends as they arrived, so a CR LF adds two, and spares the caller a copy of the text.
qsizetype TForm1::logLength() const
{
    return Memo1->textLength();
}

// Shows the appended parts now if the memo's update is already due, without waiting for the event
// loop. If the last update is less than a frame old, the running timer is left to show them.
void TForm1::notificationHandled()
{
    Memo1->showIfDue();
}
