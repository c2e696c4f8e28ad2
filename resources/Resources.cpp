#include "Resources.h"

#include "Version.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

const char PhotoPath[] = ":/photo/instrument.jpg";
const char IconPath[] = ":/icon/quelmaro.png";

struct ErrorManager
{
    jpeg_error_mgr pub; // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
};

// libjpeg's own error_exit would end the process; jump back to the decoder instead.
[[noreturn]] void failDecode(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings are about corrupt data (a truncated stream is padded with grey, for one), so a
// picture that raised one would be shown damaged: treat them as errors. Trace messages
// (level > 0) are dropped.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        failDecode(cinfo);
}

// Kept apart from DecodeJpeg so that the frame longjmp returns to holds nothing with a
// destructor; the image lives in the caller.
bool decodeInto(jpeg_decompress_struct &cinfo, ErrorManager &err, QByteArrayView data,
                QImage &image)
{
    if (setjmp(err.jump))
        return false;

    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3)
        return false;

    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   QImage::Format_RGB888);
    if (image.isNull())
        return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

QImage decodeJpeg(QByteArrayView data)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = failDecode;
    err.pub.emit_message = onMessage;

    QImage image;
    const bool ok = decodeInto(cinfo, err, data, image);
    jpeg_destroy_decompress(&cinfo);
    return ok ? image : QImage();
}

QByteArray instrumentPhotoData()
{
    QFile file(QString::fromLatin1(PhotoPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QImage instrumentPhoto()
{
    return decodeJpeg(instrumentPhotoData());
}

QIcon mainIcon()
{
    return QIcon(QString::fromLatin1(IconPath));
}

QString versionText()
{
    return QString::fromLatin1(VersionString);
}
