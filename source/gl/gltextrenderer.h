#pragma once
// Screen-aligned bitmap text in OpenGL views: labels of annotations and the slice read-out.

#include "gl/glcontextwatch.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace Quendrix {

/// The font of a label. A size of -1 means the default, 12 pixels.
struct FontRecord
{
    FontRecord();
    /// Face "Tahoma".
    FontRecord(int size, bool bold, bool italic, bool underline);
    FontRecord(const std::string& face, int size, bool bold, bool italic, bool underline);

    /// The size the renderer uses (12 for -1).
    int effectiveSize() const;

    bool operator==(const FontRecord& other) const;
    bool operator!=(const FontRecord& other) const { return !(*this == other); }
    bool operator<(const FontRecord& other) const;

    std::string face;
    int size = -1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

/// Alignment codes of the drawing operations.
namespace TextAlign {
constexpr int Left = 0, HCenter = 1, Right = 2;
constexpr int Top = 0, VCenter = 1, Baseline = 2, Bottom = 3;
} // namespace TextAlign

class GlTextRenderer
{
  public:
    virtual ~GlTextRenderer() = default;

    /// Text at the window position of a world point; with clip nothing is drawn when the
    /// projected depth lies outside -1 .. 1. Nothing is drawn when the point cannot be projected.
    virtual void drawText3D(double x, double y, double z, const std::string& text, const FontRecord& font,
                            int hAlign, int vAlign, bool clip) = 0;
    /// Text at a window position (OpenGL window coordinates, origin at the lower left). Lines
    /// split at '\n' stack upwards by the line step. Horizontal alignment: 0 left, 1 centred,
    /// 2 right; vertical: 0 top, 1 centre, 2 baseline, other values bottom.
    virtual void drawText2D(int x, int y, const std::string& text, const FontRecord& font, int hAlign,
                            int vAlign) = 0;

    /// The renderer of the process, created on the first call (a GL context must be current).
    static GlTextRenderer* instance();

    /// (size, or 12 when negative) * 1.5 + 0.5, truncated: 18 for the default size.
    static int lineStep(const FontRecord& font);
};

/// Text renderer drawing glyphs that Qt rasterised into one alpha texture per font: each line is
/// a row of pixel-aligned textured quads in the current colour, drawn without a shader program.
class GlTextRendererQt : public GlTextRenderer
{
  public:
    GlTextRendererQt();
    ~GlTextRendererQt() override;
    GlTextRendererQt(const GlTextRendererQt&) = delete;
    GlTextRendererQt& operator=(const GlTextRendererQt&) = delete;

    void drawText3D(double x, double y, double z, const std::string& text, const FontRecord& font, int hAlign,
                    int vAlign, bool clip) override;
    void drawText2D(int x, int y, const std::string& text, const FontRecord& font, int hAlign,
                    int vAlign) override;

    /// One line at (x, y), aligned as the interface above describes; the step both operations share.
    void drawLine(int x, int y, const std::string& text, const FontRecord& font, int hAlign, int vAlign);

    /// Sum of the advances of the text's bytes in that font (builds the font when needed).
    int textWidth(const std::string& text, const FontRecord& font);
    /// Ascent and descent of the font in pixels (builds the font when needed).
    int ascent(const FontRecord& font);
    int descent(const FontRecord& font);

    /// Number of glyph textures built so far (the same record is built once).
    int buildCount() const { return m_buildCount; }

  private:
    struct Font;

    Font* font(const FontRecord& record);
    bool ensureTexture(Font& font);
    /// Deletes the glyph textures when their context is current, else only forgets them.
    void releaseGl();

    std::map<FontRecord, std::unique_ptr<Font>> m_fonts;
    std::unique_ptr<GlContextWatch> m_context;
    int m_buildCount = 0;
};

} // namespace Quendrix
