#include "Export.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>

namespace Plot {

namespace {

bool fail(QString *error, const QString &path, const QString &reason)
{
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
    return false;
}

} // namespace

bool exportWidget(QWidget *view, const QString &path, ExportFormat format, QString *error)
{
    const QSize size = view->size();
    // Whole files only: written beside the target and renamed over it when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, path, file.errorString());
    if (format == ExportFormat::Png) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        QImageWriter writer(&file, "png");
        if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
            return fail(error, path, writer.errorString());
    } else {
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(), size));
        generator.setTitle(view->windowTitle());
        QPainter painter;
        if (!painter.begin(&generator))
            return fail(error, path, QStringLiteral("cannot draw the SVG"));
        painter.fillRect(QRect(QPoint(), size), Qt::white);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
    }
    if (!file.commit())
        return fail(error, path, file.errorString());
    return true;
}

} // namespace Plot
