/* Encodes a binary PPM (P6, maxval 255) as a baseline JFIF 1.01 JPEG at 96 dpi.
 *
 *     ppm2jpeg [quality] < in.ppm > out.jpg
 *
 * Chroma is kept at full resolution so the lettering on the panel stays crisp.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h> /* after stdio.h: it uses FILE and size_t */

static int read_number(FILE *in)
{
    int c = getc(in);
    while (c == '#' || isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = getc(in);
        c = getc(in);
    }
    int value = -1;
    while (c != EOF && isdigit(c)) {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
        c = getc(in);
    }
    return value; /* the single blank after the number is consumed here */
}

int main(int argc, char **argv)
{
    int quality = argc > 1 ? atoi(argv[1]) : 90;
    if (getc(stdin) != 'P' || getc(stdin) != '6') {
        fprintf(stderr, "ppm2jpeg: input is not a binary PPM\n");
        return 1;
    }
    int width = read_number(stdin);
    int height = read_number(stdin);
    int maxval = read_number(stdin);
    if (width <= 0 || height <= 0 || maxval != 255) {
        fprintf(stderr, "ppm2jpeg: unsupported PPM header\n");
        return 1;
    }
    size_t stride = (size_t)width * 3;
    unsigned char *pixels = malloc(stride * (size_t)height);
    if (!pixels || fread(pixels, stride, (size_t)height, stdin) != (size_t)height) {
        fprintf(stderr, "ppm2jpeg: short pixel data\n");
        return 1;
    }

    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, stdout);

    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.optimize_coding = FALSE;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 1; /* dots per inch */
    cinfo.X_density = 96;
    cinfo.Y_density = 96;

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels + stride * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(pixels);
    return 0;
}
