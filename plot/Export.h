#pragma once

// A view drawn into a PNG or SVG file, as the window shows it.

#include <QSize>
#include <QString>

class QWidget;

namespace Plot {

enum class ExportFormat { Png, Svg };

// The view at its current size. False, with an English message in `error` ("cannot write
// out.png: Permission denied"), when the file cannot be written.
bool exportWidget(QWidget *view, const QString &path, ExportFormat format, QString *error);

} // namespace Plot
