/*
 * Draws text by rasterising a font once with Qt into an atlas of equal cells and then placing one
 * textured quad per character. A request passes from a world point to a window position, is split
 * into lines, and each line is aligned and drawn in pixel coordinates. Fonts are cached by their
 * record; the coverage bytes stay in memory, while the texture is made on the first draw and made
 * again after a context change. Measuring text needs only the cached metrics and no texture.
 * Drawing changes much GL state and puts it back before it returns.
 */
#include <GL/glew.h>

#include "gl/gltextrenderer.h"

#include "gl/gltransformstate.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <vector>

namespace Quendrix {

// ---------------------------------------------------------------------------------------------
// FontRecord

FontRecord::FontRecord() = default;

FontRecord::FontRecord(int size, bool bold, bool italic, bool underline)
    : FontRecord("Tahoma", size, bold, italic, underline)
{
}

FontRecord::FontRecord(const std::string& face, int size, bool bold, bool italic, bool underline)
    : face(face), size(size), bold(bold), italic(italic), underline(underline)
{
}

int FontRecord::effectiveSize() const
{
    return size == -1 ? 12 : size;
}

bool FontRecord::operator==(const FontRecord& other) const
{
    return face == other.face && size == other.size && bold == other.bold && italic == other.italic &&
           underline == other.underline;
}

// Orders the cache map and compares the same five fields as the equality test. Sizes -1 and 12 are
// therefore different keys, although both give 12-pixel text.
bool FontRecord::operator<(const FontRecord& other) const
{
    return std::tie(face, size, bold, italic, underline) <
           std::tie(other.face, other.size, other.bold, other.italic, other.underline);
}

// ---------------------------------------------------------------------------------------------
// GlTextRenderer

GlTextRenderer* GlTextRenderer::instance()
{
    // A local static is constructed once, even if several threads make the first call, and is
    // destroyed at process exit. By then the context may be gone, which releaseGl allows for.
    static std::unique_ptr<GlTextRenderer> renderer(new GlTextRendererQt());
    return renderer.get();
}

int GlTextRenderer::lineStep(const FontRecord& font)
{
    const int size = font.size < 0 ? 12 : font.size;
    // Adding 0.5 before the truncation rounds to the nearest pixel: size 11 gives 16.5 + 0.5 = 17.
    return int(size * 1.5 + 0.5);
}

// ---------------------------------------------------------------------------------------------
// GlTextRendererQt

namespace {

/// Character codes with a glyph of their own; 255 only has an advance, as with the bitmap lists.
constexpr int kGlyphCount = 255;
constexpr int kAtlasColumns = 16;
/// Fonts kept at once; the labels of this application use one or two.
constexpr size_t kMaxFonts = 16;

// Codes 0-31 and 127-159 have no printable glyph. They get no cell contents and no quad, but their
// advance still moves the pen.
bool isControlCode(int code)
{
    return code < 32 || (code >= 127 && code < 160);
}

} // namespace

/// One font: metrics and the glyphs of codes 0-254 in a 16 x 16 grid of equal cells. Row b - 1
/// of a cell is the lowest ink row above the baseline.
struct GlTextRendererQt::Font
{
    int ascent = 0;
    int descent = 0;
    // Covers all 256 byte values, so any byte of a text can index it without a range check.
    int advances[256] = {};
    // Empty margin on each side of a cell; drawLine shifts the quad left by the same amount to put
    // the glyph origin on the pen.
    int pad = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    int baseline = 0; ///< b: rows of the cell above the baseline
    int atlasWidth = 0;
    int atlasHeight = 0;
    std::vector<unsigned char> alpha; ///< atlas coverage, top row first
    // Zero means not uploaded; ensureTexture then creates it from alpha.
    GLuint texture = 0;
};

// The callback captures this, so the renderer must stay at one address while the watch exists; the
// deleted copy operations help to ensure that.
GlTextRendererQt::GlTextRendererQt() : m_context(new GlContextWatch([this]() { releaseGl(); })) {}

GlTextRendererQt::~GlTextRendererQt()
{
    releaseGl();
}

// Metrics and coverage survive, so the next draw only uploads again and does not rasterise.
void GlTextRendererQt::releaseGl()
{
    // Texture names belong to the context they were made in: delete them only while it is current.
    const bool current = m_context->isCurrent();
    for (auto& entry : m_fonts) {
        if (entry.second->texture != 0 && current)
            glDeleteTextures(1, &entry.second->texture);
        entry.second->texture = 0;
    }
}

// Returns the cached font or builds it on the CPU, without any GL call unless the cache is full.
// The map owns the result.
GlTextRendererQt::Font* GlTextRendererQt::font(const FontRecord& record)
{
    auto found = m_fonts.find(record);
    if (found != m_fonts.end())
        return found->second.get();
    // A 17th distinct record empties the whole cache, so a Font pointer must not be kept across a
    // later call with another record. Textures go first, because clearing the map would lose their
    // names.
    if (m_fonts.size() >= kMaxFonts) {
        releaseGl();
        m_fonts.clear();
    }

    QFont qfont(QString::fromStdString(record.face));
    // The default size 12 asks Qt for 15 pixels. The lower bound keeps the pixel size positive, as
    // Qt requires.
    qfont.setPixelSize(std::max(1, record.effectiveSize() + 3));
    qfont.setBold(record.bold);
    qfont.setItalic(record.italic);
    qfont.setUnderline(record.underline);
    // Bitmap text: every pixel is ink or not, drawn in the current colour.
    qfont.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(qfont);

    std::unique_ptr<Font> font(new Font());
    font->ascent = metrics.ascent();
    font->descent = metrics.descent();
    int widest = std::max(1, metrics.maxWidth());
    for (int code = 0; code < 256; ++code) {
        font->advances[code] = metrics.horizontalAdvance(QChar(code));
        // The reported maximum width need not cover every advance, so the cell takes the larger of
        // the two.
        widest = std::max(widest, font->advances[code]);
    }
    // Room for overhangs (italics, accents) on every side.
    font->pad = record.effectiveSize() / 2 + 2;
    font->cellWidth = widest + 2 * font->pad;
    font->cellHeight = metrics.height() + 2 * font->pad;
    font->baseline = font->pad + font->ascent;
    font->atlasWidth = kAtlasColumns * font->cellWidth;
    // Rounds up to whole rows: (255 + 15) / 16 = 16.
    font->atlasHeight = ((kGlyphCount + kAtlasColumns - 1) / kAtlasColumns) * font->cellHeight;

    QImage atlas(font->atlasWidth, font->atlasHeight, QImage::Format_ARGB32_Premultiplied);
    atlas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels of the image are read.
        QPainter painter(&atlas);
        painter.setFont(qfont);
        painter.setPen(Qt::white);
        for (int code = 0; code < kGlyphCount; ++code) {
            if (isControlCode(code))
                continue;
            // Code 65 lands in column 65 % 16 = 1 and row 65 / 16 = 4. QChar turns the code into
            // the Latin-1 character of the same number.
            const int cellX = (code % kAtlasColumns) * font->cellWidth;
            const int cellY = (code / kAtlasColumns) * font->cellHeight;
            painter.drawText(QPoint(cellX + font->pad, cellY + font->baseline), QString(QChar(code)));
        }
    }
    // Rows are packed without padding, which is why the upload sets an unpack alignment of 1.
    font->alpha.resize(size_t(font->atlasWidth) * size_t(font->atlasHeight));
    for (int y = 0; y < font->atlasHeight; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(atlas.constScanLine(y));
        for (int x = 0; x < font->atlasWidth; ++x)
            font->alpha[size_t(y) * size_t(font->atlasWidth) + size_t(x)] = qAlpha(row[x]) >= 128 ? 255 : 0;
    }
    // Counts rasterised fonts, not uploads; a record that was dropped from the cache and is built
    // again counts twice.
    ++m_buildCount;
    Font* result = font.get();
    m_fonts.emplace(record, std::move(font));
    return result;
}

// Makes the font's texture usable in the current context and returns false when the watch cannot
// follow that context. Leaves the active texture unit with a new binding when it uploads.
bool GlTextRendererQt::ensureTexture(Font& font)
{
    bool objectsLost = false;
    if (!m_context->followCurrent(objectsLost))
        return false;
    if (objectsLost) {
        // The old context frees its own names.
        for (auto& entry : m_fonts)
            entry.second->texture = 0;
    }
    if (font.texture != 0)
        return true;
    glGenTextures(1, &font.texture);
    glBindTexture(GL_TEXTURE_2D, font.texture);
    // Each texel maps to one pixel, so nearest filtering keeps the edges hard. It also avoids
    // mipmaps, which the default minifying filter would need.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With an unpack buffer bound, GL would read the data pointer as an offset into that buffer.
    // The old binding is put back after the upload.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, font.atlasWidth, font.atlasHeight, 0, GL_ALPHA,
                 GL_UNSIGNED_BYTE, font.alpha.data());
    glPopClientAttrib();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
    return true;
}

int GlTextRendererQt::textWidth(const std::string& text, const FontRecord& record)
{
    // Uses the advances drawLine uses, so measured and drawn widths agree. A newline byte is
    // counted like any other byte, so this measures a single line.
    const Font* f = font(record);
    int width = 0;
    for (unsigned char code : text)
        width += f->advances[code];
    return width;
}

int GlTextRendererQt::ascent(const FontRecord& record)
{
    return font(record)->ascent;
}

int GlTextRendererQt::descent(const FontRecord& record)
{
    return font(record)->descent;
}

// Positions one line, then draws it with the fixed pipeline and restores the caller's attributes,
// matrices and shader program. Newlines are not interpreted here; drawText2D removes them first.
void GlTextRendererQt::drawLine(int x, int y, const std::string& text, const FontRecord& record, int hAlign,
                                int vAlign)
{
    if (!hasCurrentGlContext())
        return;
    const GlTransformState state(true);
    const Eigen::Vector4i& viewport = state.viewport;
    // Nothing shows in an empty viewport, and its projection would be degenerate (a GL error).
    if (viewport[2] < 1 || viewport[3] < 1)
        return;
    Font& f = *font(record);

    // Saves the switches, texture binding, environment and matrix mode changed below. Matrix
    // contents and the current program are not part of it and are restored separately.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDisable(GL_DEPTH_TEST);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit becomes one pixel with the origin of the window, so integer corners fall on pixel
    // edges.
    glOrtho(viewport[0], viewport[0] + viewport[2], viewport[1], viewport[1] + viewport[3], -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    int width = 0;
    for (unsigned char code : text)
        width += f.advances[code];
    // Integer division: a width of 51 moves a centred text 25 pixels left.
    if (hAlign == 1)
        x -= width / 2;
    else if (hAlign == 2)
        x -= width;
    // rasterY is the baseline. Without further adjustment the descent lifts it, so that with y =
    // 100 and descent 3 the baseline is at 103 and the descenders end at 100.
    int rasterY = y + f.descent;
    if (vAlign == 1)
        rasterY -= f.ascent / 2;
    else if (vAlign == 0)
        rasterY -= f.ascent;
    else if (vAlign == 2)
        rasterY = y;

    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glActiveTexture(GL_TEXTURE0);
    if (ensureTexture(f)) {
        glUseProgram(0);
        glDisable(GL_LIGHTING);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_TEXTURE_1D);
        glDisable(GL_TEXTURE_3D);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, f.texture);
        // An alpha texture carries no colour, so modulation keeps the current colour and
        // multiplies only its alpha.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // Quads of neighbouring characters overlap by their margins. Dropping texels with zero
        // alpha keeps a margin from painting over the previous glyph.
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.0f);

        const float du = 1.0f / float(f.atlasWidth), dv = 1.0f / float(f.atlasHeight);
        // Window y grows upwards but atlas rows run downwards, so the top edge takes v0 and the
        // bottom edge v1.
        const int top = rasterY + f.baseline, bottom = top - f.cellHeight;
        int pen = x;
        glBegin(GL_QUADS);
        // The unsigned type matters: a byte above 127 in a signed char would index advances with a
        // negative number.
        for (unsigned char code : text) {
            if (code < kGlyphCount && !isControlCode(code)) {
                const int cellX = (code % kAtlasColumns) * f.cellWidth;
                const int cellY = (code / kAtlasColumns) * f.cellHeight;
                const float u0 = float(cellX) * du, u1 = float(cellX + f.cellWidth) * du;
                const float v0 = float(cellY) * dv, v1 = float(cellY + f.cellHeight) * dv;
                const int left = pen - f.pad, right = left + f.cellWidth;
                glTexCoord2f(u0, v1);
                glVertex2i(left, bottom);
                glTexCoord2f(u1, v1);
                glVertex2i(right, bottom);
                glTexCoord2f(u1, v0);
                glVertex2i(right, top);
                glTexCoord2f(u0, v0);
                glVertex2i(left, top);
            }
            pen += f.advances[code];
        }
        glEnd();
        glUseProgram(GLuint(program));
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDisable(GL_SCISSOR_TEST);
    glPopAttrib();
}

void GlTextRendererQt::drawText2D(int x, int y, const std::string& text, const FontRecord& record, int hAlign,
                                  int vAlign)
{
    const int step = lineStep(record);
    size_t start = 0;
    // Empty text still makes one drawLine call, and a trailing newline makes one for an empty last
    // line. With the default size, "a\nb" at y = 100 puts a at 100 and b at 118.
    while (true) {
        const size_t end = text.find('\n', start);
        drawLine(x, y, text.substr(start, end == std::string::npos ? std::string::npos : end - start), record,
                 hAlign, vAlign);
        if (end == std::string::npos)
            break;
        start = end + 1;
        y += step;
    }
}

void GlTextRendererQt::drawText3D(double x, double y, double z, const std::string& text,
                                  const FontRecord& record, int hAlign, int vAlign, bool clip)
{
    // Reads the matrices that are current now, so the view's camera must still be loaded when this
    // is called.
    const GlTransformState state(true);
    Eigen::Vector3d window;
    if (!state.project(Eigen::Vector3d(x, y, z), window))
        return;
    if (clip && (window.z() < -1.0 || window.z() > 1.0))
        return;
    // The conversion drops the fraction, so 99.7 becomes pixel 99.
    drawText2D(int(window.x()), int(window.y()), text, record, hAlign, vAlign);
}

} // namespace Quendrix
