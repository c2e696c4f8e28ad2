#pragma once

// What the program carries inside it: the photograph of the instrument on the information
// page, the main icon and the version. The photograph is a JPEG decoded with libjpeg itself,
// so the program does not depend on Qt's image format plugins being installed.

#include <QByteArray>
#include <QByteArrayView>
#include <QIcon>
#include <QImage>
#include <QString>

// Decodes a JPEG into a 24-bit RGB image. A damaged, truncated or unsupported file gives a
// null image; libjpeg's errors never end the program.
QImage decodeJpeg(QByteArrayView data);

// The JPEG file of the photograph as stored in the program.
QByteArray instrumentPhotoData();
// The photograph, decoded (320 x 239).
QImage instrumentPhoto();

// The window's and the application's icon (32 x 32, 16 colours).
QIcon mainIcon();

// "1.0.0.0"
QString versionText();
