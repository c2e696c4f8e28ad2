#pragma once

// The port's settings dialog: six drop-down lists bound to the port's main settings. A choice
// only changes the list's remembered value; OK gives all six to the port in one settings
// batch, so an open port is reconfigured once (and closed and reopened first when its name
// changed). Cancel and the close box give nothing.

#include "ComPort.h"
#include "PortEnumeration.h"

#include <QComboBox>
#include <QDialog>

#include <array>
#include <functional>

enum TComProperty { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

class TComComboBox : public QComboBox
{
public:
    explicit TComComboBox(QWidget *parent = nullptr);

    TComPort *ComPort() const { return m_port; }
    // Binding selects the item of the port's current value and remembers it; with no such
    // item (only possible in the port list) nothing is selected and the memory stays.
    void SetComPort(TComPort *port);
    TComProperty ComProperty() const { return m_property; }
    // Fills the list with the property's texts (the port list with the machine's ports).
    void SetComProperty(TComProperty property);
    bool AutoApply() const { return m_autoApply; }
    void SetAutoApply(bool value) { m_autoApply = value; }

    QString rememberedText() const { return m_remembered; }
    // Where the port list looks for devices (tests give a folder of their own).
    static PortDevices portListDevices;
    // Gives the remembered value to the bound port.
    void ApplySettings();

private:
    void bind();
    QString currentValueText() const;

    TComPort *m_port = nullptr;
    TComProperty m_property = cpNone;
    bool m_autoApply = false;
    QString m_remembered;
};

class TComSetupFrm : public QDialog
{
public:
    explicit TComSetupFrm(QWidget *parent = nullptr);

    std::array<TComComboBox *, 6> combos() const
    {
        return {Combo1, Combo2, Combo3, Combo4, Combo5, Combo6};
    }

    TComComboBox *Combo1;
    TComComboBox *Combo2;
    TComComboBox *Combo3;
    TComComboBox *Combo4;
    TComComboBox *Combo5;
    TComComboBox *Combo6;
    QPushButton *okButton;
    QPushButton *cancelButton;

    // How the dialog is run modally; tests answer it without a modal loop.
    static std::function<int(TComSetupFrm &)> modalRunner;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Runs the settings dialog for the port; returns when it has closed and, after OK, the port
// has its values.
void showSetupDialog(TComPort &port, QWidget *parent = nullptr);
