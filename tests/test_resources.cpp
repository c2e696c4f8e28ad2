// The built-in photograph, icon and version: the photograph's file is what the information
// page needs (baseline, 3 x 8 bits, JFIF 1.1 at 96 dpi) and decodes through libjpeg; damaged
// JPEGs come back as null images instead of taking the program down.

#include "Resources.h"
#include "TestApplication.h"

#include <QSet>
#include <QtEndian>

namespace {

struct JpegHeader
{
    bool jfif = false;
    int jfifMajor = -1, jfifMinor = -1;
    int densityUnit = -1, xDensity = -1, yDensity = -1;
    QList<int> frameMarkers; // every SOFn marker seen before the scan
    int precision = -1, height = -1, width = -1, components = -1;
    bool reachedScan = false;
};

int be16(const QByteArray &d, qsizetype at)
{
    return qFromBigEndian<quint16>(d.constData() + at);
}

// Walks the marker segments from SOI up to the first SOS.
JpegHeader parseHeader(const QByteArray &d)
{
    JpegHeader h;
    if (d.size() < 4 || quint8(d[0]) != 0xFF || quint8(d[1]) != 0xD8)
        return h;
    qsizetype at = 2;
    while (at + 4 <= d.size()) {
        if (quint8(d[at]) != 0xFF)
            return h;
        const int marker = quint8(d[at + 1]);
        const int length = be16(d, at + 2);
        const qsizetype body = at + 4;
        if (length < 2 || body + length - 2 > d.size())
            return h;
        if (marker == 0xDA) {
            h.reachedScan = true;
            return h;
        }
        if (marker == 0xE0 && length >= 16 && d.mid(body, 5) == QByteArray("JFIF", 5)) {
            h.jfif = true;
            h.jfifMajor = quint8(d[body + 5]);
            h.jfifMinor = quint8(d[body + 6]);
            h.densityUnit = quint8(d[body + 7]);
            h.xDensity = be16(d, body + 8);
            h.yDensity = be16(d, body + 10);
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (frame) {
            h.frameMarkers << marker;
            h.precision = quint8(d[body]);
            h.height = be16(d, body + 1);
            h.width = be16(d, body + 3);
            h.components = quint8(d[body + 5]);
        }
        at = body + length - 2;
    }
    return h;
}

qsizetype scanStart(const QByteArray &d)
{
    return d.indexOf(QByteArray("\xFF\xDA", 2));
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void photoDecodesAtItsSize()
    {
        const QImage photo = instrumentPhoto();
        QVERIFY(!photo.isNull());
        QCOMPARE(photo.size(), QSize(320, 239));
        QVERIFY(!photo.hasAlphaChannel());
        QCOMPARE(photo.depth(), 24);
    }

    void photoShowsTheYellowPanel()
    {
        // A spot of bare front panel between the input frame and the keys; red and blue
        // swapped or a grey fill from a failed decode would both miss it.
        const QColor panel = instrumentPhoto().pixelColor(226, 140);
        QVERIFY2(panel.red() > 200 && panel.green() > 150 && panel.blue() < 100,
                 qPrintable(panel.name()));
    }

    void photoFileIsBaselineJfif11At96Dpi()
    {
        const JpegHeader h = parseHeader(instrumentPhotoData());
        QVERIFY(h.reachedScan);
        QVERIFY(h.jfif);
        QCOMPARE(h.jfifMajor, 1);
        QCOMPARE(h.jfifMinor, 1);
        QCOMPARE(h.densityUnit, 1);
        QCOMPARE(h.xDensity, 96);
        QCOMPARE(h.yDensity, 96);
        QCOMPARE(h.frameMarkers, QList<int>{0xC0});
        QCOMPARE(h.precision, 8);
        QCOMPARE(h.components, 3);
        QCOMPARE(h.width, 320);
        QCOMPARE(h.height, 239);
    }

    void damagedJpegGivesNullImage_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray photo = instrumentPhotoData();
        QVERIFY(scanStart(photo) > 0);

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a JPEG") << QByteArray("Quelmaro, not a picture");
        QTest::newRow("SOI only") << photo.left(2);
        QTest::newRow("cut before the scan") << photo.left(scanStart(photo));
        QTest::newRow("cut in the scan") << photo.left(photo.size() / 2);
        QTest::newRow("cut before EOI") << photo.left(photo.size() - 200);

        QByteArray precision = photo;
        const qsizetype sof = precision.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        precision[sof + 4] = char(12); // a 12-bit frame in an 8-bit decoder
        QTest::newRow("12-bit precision") << precision;

        QByteArray empty = photo;
        empty[sof + 7] = 0; // width 0
        empty[sof + 8] = 0;
        QTest::newRow("zero width") << empty;
    }

    void damagedJpegGivesNullImage()
    {
        QFETCH(QByteArray, data);
        QVERIFY(decodeJpeg(data).isNull());
    }

    void decodingDoesNotDependOnTheCallersBuffer()
    {
        QByteArray data = instrumentPhotoData();
        const QImage image = decodeJpeg(data);
        data.fill('\0');
        QCOMPARE(image.size(), QSize(320, 239));
        QCOMPARE(image, instrumentPhoto());
    }

    void mainIconIs32x32With16Colours()
    {
        const QIcon icon = mainIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});

        const QImage image
            = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
        QVERIFY(colours.size() > 2); // a drawing, not a blank
    }

    void versionText() { QCOMPARE(::versionText(), QStringLiteral("1.0.0.0")); }
};

QUELMARO_TEST_MAIN(TestResources)

#include "test_resources.moc"
