/*
 * Holds the state shared by on-screen annotations and moves it to and from a Properties store
 * under fixed keys. Both directions run the GlObject part first and then handle the annotation's
 * own fields, so a key added to one has to be added to the other to survive saving and loading.
 * The remaining methods are plain accessors that subclasses can override.
 */
#include "gl/glannotation.h"

#include "gl/configread.h"

namespace Quendrix {

GlAnnotation::GlAnnotation() = default;

GlAnnotation::~GlAnnotation() = default;

void GlAnnotation::configure(const Properties* properties)
{
    if (!properties)
        return;
    GlObject::configure(properties);
    // Visibility goes through its setter, unlike the fields below, and only when the key was read.
    bool flag = m_visible;
    if (properties->param("visible", flag))
        setVisible(flag);
    // Straight into the fields: subclasses give some setters more meaning (a mesh turns the
    // colour into its materials) that a stored configuration must not trigger.
    readConfigValue(properties, "editable", m_editable);
    readConfigValue(properties, "color", m_color);
    readConfigValue(properties, "lineWidth", m_lineWidth);
    readConfigValue(properties, "enabled", m_enabled);
    readConfigValue(properties, "labelVisible", m_labelVisible);
    readConfigValue(properties, "labelColor", m_labelColor);
    readConfigValue(properties, "labelText", m_labelText);
    readConfigValue(properties, "name", m_name);
}

// The defaults passed here match the member initialisers in the header. Change them together, or a
// new object and a stored default will disagree.
void GlAnnotation::configuration(Properties* properties) const
{
    if (!properties)
        return;
    GlObject::configuration(properties);
    properties->setParamWithDefault("visible", m_visible, true);
    properties->setParamWithDefault("editable", m_editable, true);
    properties->setParamWithDefault("color", m_color, Eigen::Vector3d(1.0, 1.0, 0.0));
    properties->setParamWithDefault("lineWidth", m_lineWidth, 1.0f);
    properties->setParamWithDefault("enabled", m_enabled, true);
    properties->setParamWithDefault("labelVisible", m_labelVisible, true);
    properties->setParamWithDefault("labelColor", m_labelColor, Eigen::Vector3d(0.0, 1.0, 1.0));
    properties->setParam("labelText", m_labelText, std::string());
    properties->setParam("name", m_name, std::string());
}

// The base class has no shape to hit, so a subclass that can be picked must override this.
bool GlAnnotation::pick(int, int, GlView*)
{
    return false;
}

void GlAnnotation::setEditable(bool editable)
{
    m_editable = editable;
}

bool GlAnnotation::isEditable() const
{
    return m_editable;
}

void GlAnnotation::setColor(const Eigen::Vector3d& color)
{
    m_color = color;
}

Eigen::Vector3d GlAnnotation::getColor() const
{
    return m_color;
}

// The width is stored as given, without a range check, and the same holds for a value read by
// configure.
void GlAnnotation::setLineWidth(float width)
{
    m_lineWidth = width;
}

float GlAnnotation::getLineWidth() const
{
    return m_lineWidth;
}

void GlAnnotation::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool GlAnnotation::isEnabled() const
{
    return m_enabled;
}

void GlAnnotation::setLabelVisible(bool visible)
{
    m_labelVisible = visible;
}

bool GlAnnotation::isLabelVisible() const
{
    return m_labelVisible;
}

void GlAnnotation::setLabelColor(const Eigen::Vector3d& color)
{
    m_labelColor = color;
}

Eigen::Vector3d GlAnnotation::getLabelColor() const
{
    return m_labelColor;
}

// An empty text is the initial state and also the default that configuration passes for this key.
void GlAnnotation::setLabelText(const std::string& text)
{
    m_labelText = text;
}

std::string GlAnnotation::getLabelText() const
{
    return m_labelText;
}

void GlAnnotation::setName(const std::string& name)
{
    m_name = name;
}

std::string GlAnnotation::getName() const
{
    return m_name;
}

} // namespace Quendrix
