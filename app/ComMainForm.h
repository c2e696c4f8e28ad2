#pragma once

// The program's one window: three tabs of controls placed as designed, the port component,
// and the wiring of every operator action and port notification to its handler. Handlers
// read the controls and call into control/ and link/; whatever they throw goes to the
// application's error box.

#include "CommandSending.h"
#include "PortConnection.h"
#include "ReadingDisplay.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class RxHandOver;
class TComPort;
class TMemo;
class TPanel;
class TRadioGroup;

class TForm1 : public QWidget, public SendWindow, public PortWindow, public ReadingView
{
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Components, by their designer names.
    std::unique_ptr<TComPort> ComPort;
    QPointer<QCheckBox> NewLine_CB;
    QPointer<QLabel> Label7;
    QPointer<QTabWidget> PageControl1;
    QPointer<QWidget> TabSheet1;
    QPointer<QWidget> TabSheet2;
    QPointer<TMemo> Memo1;
    QPointer<TPanel> Panel1;
    QPointer<QPushButton> Button_open;
    QPointer<QPushButton> Button_Settings;
    QPointer<QPushButton> Button_send;
    QPointer<QPushButton> Button_ST;
    QPointer<QPushButton> Bt_load1;
    QPointer<QLabel> Label1;
    QPointer<QComboBox> ComboBox1;
    QPointer<TRadioGroup> RadioGroup2;
    QPointer<TRadioGroup> RadioGroup1;
    QPointer<TPanel> Panel2;
    QPointer<QLineEdit> Edit1;
    QPointer<QPushButton> Button1;
    QPointer<QLabel> Label2;
    QPointer<QGroupBox> GroupBox1;
    QPointer<QPushButton> Button2;
    QPointer<QPushButton> Button3;
    QPointer<QLabel> Label3;
    QPointer<QLabel> Label4;
    QPointer<QWidget> TabSheet3;
    QPointer<QLabel> Image1;
    QPointer<QLabel> StaticText1;
    QPointer<QLabel> StaticText2;
    QPointer<QLabel> StaticText3;
    QPointer<QLabel> StaticText4;

    // Handlers.
    void Button_OpenClick();
    void Button_SettingsClick();
    void Button_SendClick();
    void ComPortOpen();
    void ComPortClose();
    void ComPortRxChar();
    void Bt_LoadClick();
    void Bt_StoreClick();
    void RadioGroup1Click(int item);
    void RadioGroup2Click(int item);
    void Button1Click();
    void Button2Click();
    void Button3Click();

    // The clock the date and time sends read (tests put a fixed one here).
    void setClock(PcClock clock);
    // The port stays closed when the window first shows (`--simulate` without its simulator).
    void keepPortClosedAtShow() { m_shown = true; }

    // For `--record`: the send flows, and every line the counter completes.
    CommandSender &sender() { return m_sender; }
    std::function<void(const QString &line)> OnLineReceived;

    // SendWindow
    QString commandText() const override;
    void setCommandText(const QString &text) override;
    QString presetEditText() const override;
    void setPresetEditText(const QString &text) override;
    bool newLineTicked() const override;
    void setDateLabel(const QString &text) override;
    void setTimeLabel(const QString &text) override;
    void clearFunctionSelection() override;
    // PortWindow
    bool openButtonExists() const override;
    void setOpenButtonCaption(const QString &caption) override;
    void setSendButtonVisible(bool visible) override;
    // ReadingView
    QString logText() const override;
    void setLogText(const QString &text) override;
    void setReadout(const QString &caption) override;
    void lineReceived(const QString &line) override;
    void appendLog(QStringView part) override;
    qsizetype logLength() const override;
    void notificationHandled() override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createControls();
    void setTabOrder();
    void wireEvents();
    void FormShow();

    QPointer<QWidget> m_client;
    PortConnection m_connection;
    CommandSender m_sender;
    std::unique_ptr<RxHandOver> m_rxHandOver;
    bool m_shown = false;
};
