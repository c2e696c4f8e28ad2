// The application's error box: what a handler throws is shown once, with the title as the
// caption and a full stop added only after a letter or digit.

#include "Application.h"
#include "ComPort.h"
#include "TestApplication.h"

#include <QtTest>

#include <stdexcept>

class TestApplicationObject : public QObject
{
    Q_OBJECT

private slots:
    void init() { errors().clear(); }

    void boxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Failed to store settings"
                                << "Failed to store settings.";
        QTest::newRow("digit") << "code 7"
                               << "code 7.";
        QTest::newRow("bracket") << "Unable to open com port (win error code: 2)"
                                 << "Unable to open com port (win error code: 2)";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("comma sorts before the stop") << "a,"
                                                     << "a,";
        QTest::newRow("slash sorts after it") << "a/"
                                              << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void boxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::boxText(message), shown);
    }

    void dispatchShowsWhatEscapesAndCarriesOn()
    {
        bool after = false;
        Application->dispatch([] { throw EComPort(CE_LOADFAILED); });
        Application->dispatch([] { throw std::runtime_error("plain failure"); });
        Application->dispatch([&] { after = true; });
        QVERIFY(after);
        QCOMPARE(errors().texts(), QStringList({"Failed to load settings.", "plain failure."}));
        QCOMPARE(errors().records()[0].caption, QStringLiteral("TComPort ver. 2.10 example"));
    }
};

QUELMARO_TEST_MAIN(TestApplicationObject)
#include "test_application.moc"
