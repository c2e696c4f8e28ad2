#include "ComSetup.h"

#include "Fonts.h"
#include "SettingsText.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

PortDevices TComComboBox::PortListDevices;

std::function<int(TComSetupFrm &)> TComSetupFrm::ModalRunner = [](TComSetupFrm &dialog) {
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
        addItems(EnumComPorts(PortListDevices));
        break;
    case cpBaudRate:
        addItems(BaudRateTexts());
        break;
    case cpDataBits:
        addItems(DataBitsTexts());
        break;
    case cpStopBits:
        addItems(StopBitsTexts());
        break;
    case cpParity:
        addItems(ParityTexts());
        break;
    case cpFlowControl:
        addItems(FlowControlTexts());
        break;
    }
    setCurrentIndex(-1);
    Bind();
}

void TComComboBox::SetComPort(TComPort *port)
{
    m_port = port;
    Bind();
}

QString TComComboBox::CurrentValueText() const
{
    switch (m_property) {
    case cpNone:
        break;
    case cpPort:
        return m_port->Port();
    case cpBaudRate:
        return BaudRateText(m_port->BaudRate());
    case cpDataBits:
        return DataBitsText(m_port->DataBits());
    case cpStopBits:
        return StopBitsText(m_port->StopBits());
    case cpParity:
        return ParityText(m_port->Parity().Bits);
    case cpFlowControl:
        return FlowControlText(m_port->FlowControl().FlowControl());
    }
    return QString();
}

void TComComboBox::Bind()
{
    if (!m_port || m_property == cpNone)
        return;
    const int index = findText(CurrentValueText(), Qt::MatchExactly);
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
        m_port->SetBaudRate(BaudRateFromText(m_remembered));
        break;
    case cpDataBits:
        m_port->SetDataBits(DataBitsFromText(m_remembered));
        break;
    case cpStopBits:
        m_port->SetStopBits(StopBitsFromText(m_remembered));
        break;
    case cpParity:
        m_port->SetParityBits(ParityFromText(m_remembered));
        break;
    case cpFlowControl:
        m_port->SetFlowControlSummary(FlowControlFromText(m_remembered));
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
    setFont(DesignFont(11)); // 8 points at 96 dpi

    auto *group = new QGroupBox(QStringLiteral(" Settings "), this);
    group->setGeometry(8, 8, 217, 169);
    const char *labels[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity",
                            "Flow control"};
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
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setGeometry(70, 184, 75, 25);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setGeometry(150, 184, 75, 25);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Lists first (the port list may fail: then the dialog is never shown).
    const TComProperty properties[] = {cpPort,     cpBaudRate, cpDataBits,
                                       cpStopBits, cpParity,   cpFlowControl};
    for (int i = 0; i < 6; ++i)
        (*combos[i])->SetComProperty(properties[i]);

    QWidget::setTabOrder(Combo1, Combo2);
    QWidget::setTabOrder(Combo2, Combo3);
    QWidget::setTabOrder(Combo3, Combo4);
    QWidget::setTabOrder(Combo4, Combo5);
    QWidget::setTabOrder(Combo5, Combo6);
    QWidget::setTabOrder(Combo6, OkButton);
    QWidget::setTabOrder(OkButton, CancelButton);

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

void ShowSetupDialog(TComPort &port, QWidget *parent)
{
    TComSetupFrm dialog(parent);
    for (TComComboBox *combo : dialog.Combos())
        combo->SetComPort(&port);
    if (TComSetupFrm::ModalRunner(dialog) != QDialog::Accepted)
        return;

    ComPortBatch batch(port); // ends also when a setting fails; that failure is reported
    for (TComComboBox *combo : dialog.Combos())
        combo->ApplySettings();
    batch.End();
}
