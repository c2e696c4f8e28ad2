#include "ComSetup.h"

#include "Fonts.h"
#include "SettingsText.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

PortDevices TComComboBox::portListDevices;

std::function<int(TComSetupFrm &)> TComSetupFrm::modalRunner = [](TComSetupFrm &dialog) {
    return dialog.exec();
};

TComComboBox::TComComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_remembered = itemText(index);
        if (m_autoApply)
            ApplySettings();
    });
}

void TComComboBox::SetComProperty(TComProperty property)
{
    m_property = property;
    clear();
    switch (property) {
    case cpNone:
        break;
    case cpPort:
        addItems(EnumComPorts(portListDevices));
        break;
    case cpBaudRate:
        addItems(baudRateTexts());
        break;
    case cpDataBits:
        addItems(dataBitsTexts());
        break;
    case cpStopBits:
        addItems(stopBitsTexts());
        break;
    case cpParity:
        addItems(parityTexts());
        break;
    case cpFlowControl:
        addItems(flowControlTexts());
        break;
    }
    setCurrentIndex(-1);
    bind();
}

void TComComboBox::SetComPort(TComPort *port)
{
    m_port = port;
    bind();
}

QString TComComboBox::currentValueText() const
{
    switch (m_property) {
    case cpNone:
        break;
    case cpPort:
        return m_port->Port();
    case cpBaudRate:
        return baudRateText(m_port->BaudRate());
    case cpDataBits:
        return dataBitsText(m_port->DataBits());
    case cpStopBits:
        return stopBitsText(m_port->StopBits());
    case cpParity:
        return parityText(m_port->Parity().Bits);
    case cpFlowControl:
        return flowControlText(m_port->FlowControl().FlowControl());
    }
    return QString();
}

void TComComboBox::bind()
{
    if (!m_port || m_property == cpNone)
        return;
    const int index = findText(currentValueText(), Qt::MatchExactly);
    setCurrentIndex(index);
    if (index >= 0)
        m_remembered = itemText(index);
}

void TComComboBox::ApplySettings()
{
    if (!m_port)
        return;
    switch (m_property) {
    case cpNone:
        break;
    case cpPort:
        // No port listed and none chosen: the port keeps its name.
        if (!m_remembered.isEmpty())
            m_port->SetPort(m_remembered);
        break;
    case cpBaudRate:
        m_port->SetBaudRate(baudRateFromText(m_remembered));
        break;
    case cpDataBits:
        m_port->SetDataBits(dataBitsFromText(m_remembered));
        break;
    case cpStopBits:
        m_port->SetStopBits(stopBitsFromText(m_remembered));
        break;
    case cpParity:
        m_port->SetParityBits(parityFromText(m_remembered));
        break;
    case cpFlowControl:
        m_port->SetFlowControlSummary(flowControlFromText(m_remembered));
        break;
    }
}

TComSetupFrm::TComSetupFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ComSetupFrm"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(231, 216);
    setFont(designFont(11)); // 8 points at 96 dpi

    auto *group = new QGroupBox(QStringLiteral(" Settings "), this);
    group->setGeometry(8, 8, 217, 169);
    const char *labels[]
        = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    TComComboBox **combos[] = {&Combo1, &Combo2, &Combo3, &Combo4, &Combo5, &Combo6};
    for (int i = 0; i < 6; ++i) {
        auto *label = new QLabel(QString::fromLatin1(labels[i]), group);
        label->move(8, 24 + 24 * i);
        label->adjustSize();
        auto *combo = new TComComboBox(group);
        combo->setObjectName(QStringLiteral("Combo%1").arg(i + 1));
        combo->setGeometry(80, 16 + 24 * i, 129, 21);
        combo->setAccessibleName(label->text());
        label->setBuddy(combo);
        *combos[i] = combo;
    }
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setGeometry(70, 184, 75, 25);
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setGeometry(150, 184, 75, 25);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Lists first (the port list may fail: then the dialog is never shown).
    const TComProperty properties[]
        = {cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl};
    for (int i = 0; i < 6; ++i)
        (*combos[i])->SetComProperty(properties[i]);

    QWidget::setTabOrder(Combo1, Combo2);
    QWidget::setTabOrder(Combo2, Combo3);
    QWidget::setTabOrder(Combo3, Combo4);
    QWidget::setTabOrder(Combo4, Combo5);
    QWidget::setTabOrder(Combo5, Combo6);
    QWidget::setTabOrder(Combo6, okButton);
    QWidget::setTabOrder(okButton, cancelButton);

    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TComSetupFrm::keyPressEvent(QKeyEvent *event)
{
    // No button answers Escape.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void showSetupDialog(TComPort &port, QWidget *parent)
{
    TComSetupFrm dialog(parent);
    for (TComComboBox *combo : dialog.combos())
        combo->SetComPort(&port);
    if (TComSetupFrm::modalRunner(dialog) != QDialog::Accepted)
        return;

    ComPortBatch batch(port); // ends also when a setting fails; that failure is reported
    for (TComComboBox *combo : dialog.combos())
        combo->ApplySettings();
    batch.end();
}
