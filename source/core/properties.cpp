/*
 * Keeps a tree of named groups whose values are stored as text, with typed access on top. A group
 * holds its values, the defaults given for some of them, and lists of child groups that it owns;
 * several children may share a name. A path such as "a/b/c" names value c in group b of group a:
 * writing creates missing groups, while reading stops at the first one missing. Typed setters all
 * end in storeText and typed getters all start from the text getter, so each written format must
 * stay readable by its reader. Resetting and copying work on the texts alone.
 */
#include "core/properties.h"

#include <climits>
#include <locale>
#include <memory>
#include <sstream>

namespace Quendrix {

Properties::Properties(const std::string& name) : m_name(name) {}

Properties::~Properties()
{
    // Without recursion: a tree built from a long "/" path can be deeper than the stack. Without
    // allocating either: the groups waiting to be freed are chained through themselves, so that
    // a tree is freed also when the memory has run out (a destructor must not throw).
    Properties* pending = nullptr;
    // Moves all direct children of a group onto the pending chain and then drops its map. The
    // lists hold plain pointers, so dropping them frees no child; from here on the chain is the
    // only thing that reaches them.
    auto detachChildren = [&pending](Properties& tree) {
        if (!tree.m_children)
            return;
        for (auto& entry : *tree.m_children)
            for (Properties* child : entry.second) {
                child->m_nextPending = pending;
                pending = child;
            }
        tree.m_children.reset();
    };
    detachChildren(*this);
    // Each round takes one group off the chain and puts its children on. The link must be read
    // before the group is deleted.
    while (pending) {
        Properties* tree = pending;
        pending = tree->m_nextPending;
        // Once its children are detached, the group's own destructor finds nothing to do, which is
        // what keeps the delete below from recursing.
        detachChildren(*tree);
        delete tree;
    }
}

// Adds another group even when the name is already taken; subProperties() is the call that reuses
// one. The returned pointer stays owned by this group.
Properties* Properties::addSubProperties(const std::string& name)
{
    if (!m_children)
        m_children = std::make_unique<std::map<std::string, List>>();
    // Owned here until the list holds it: the list may fail to grow.
    auto child = std::make_unique<Properties>(name);
    (*m_children)[name].push_back(child.get());
    // Ownership is given up only after the list holds the pointer. If push_back throws, the child
    // is freed here.
    return child.release();
}

Properties* Properties::subProperties(const std::string& name, bool create)
{
    if (Properties* child = findSubProperties(name))
        return child;
    return create ? addSubProperties(name) : nullptr;
}

Properties* Properties::findSubProperties(const std::string& name) const
{
    const List* list = subPropertiesList(name);
    // Among groups of the same name the first one answers, so paths also lead through the first.
    // The others are reached through subPropertiesList().
    return list ? list->front() : nullptr;
}

const Properties::List* Properties::subPropertiesList(const std::string& name) const
{
    if (!m_children)
        return nullptr;
    auto it = m_children->find(name);
    // A name can have an empty list when adding its first child failed after the map entry was
    // made. It is treated as absent, which makes front() valid for callers.
    if (it == m_children->end() || it->second.empty())
        return nullptr;
    return &it->second;
}

std::vector<std::string> Properties::subPropertiesNames() const
{
    std::vector<std::string> names;
    if (m_children)
        for (const auto& entry : *m_children)
            if (!entry.second.empty())
                names.push_back(entry.first);
    return names;
}

std::vector<std::string> Properties::paramNames() const
{
    std::vector<std::string> names;
    names.reserve(m_params.size());
    for (const auto& entry : m_params)
        names.push_back(entry.first);
    return names;
}

// Both walks step through the path once: copying the rest of the path at every "/" made long
// paths quadratic.
Properties* Properties::groupForWrite(const std::string& path, std::string& leaf)
{
    Properties* group = this;
    size_t start = 0;
    // Every part before a slash is a group, created when missing. For "ab/c" the slash is at 2, so
    // "ab" is the group and the next part starts at 3. Two slashes in a row name a group with an
    // empty name.
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        group = group->subProperties(path.substr(start, slash - start), true);
    leaf = path.substr(start);
    return group;
}

const Properties* Properties::groupForRead(const std::string& path, std::string& leaf) const
{
    const Properties* group = this;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        // Reading never creates groups, so asking for an unknown path leaves the tree unchanged.
        group = group->findSubProperties(path.substr(start, slash - start));
        if (!group)
            return nullptr;
    }
    // What follows the last slash is the value's name; a path without a slash names a value of
    // this very group.
    leaf = path.substr(start);
    return group;
}

// The one place where the setters write. A null defaultValue means that none was given, and a
// default stored earlier under the same name then stays in force.
void Properties::storeText(const std::string& path, const std::string& value, const std::string* defaultValue)
{
    std::string leaf;
    Properties* group = groupForWrite(path, leaf);
    if (defaultValue)
        group->m_defaults[leaf] = *defaultValue;
    group->m_params[leaf] = value;
}

void Properties::setParam(const std::string& path, const char* value)
{
    // A null text is stored as an empty one, so the value exists afterwards.
    storeText(path, value ? value : "", nullptr);
}

void Properties::setParam(const std::string& path, const std::string& value)
{
    storeText(path, value, nullptr);
}

void Properties::setParam(const std::string& path, const char* value, const char* defaultValue)
{
    // A null default still counts as a default, namely the empty text. The local string has to
    // outlive the call because storeText takes its address.
    std::string def = defaultValue ? defaultValue : "";
    storeText(path, value ? value : "", &def);
}

void Properties::setParam(const std::string& path, const std::string& value, const std::string& defaultValue)
{
    storeText(path, value, &defaultValue);
}

// Returns the stored text as it is. The typed getters below build on it; value is left alone when
// the group or the name is missing.
bool Properties::param(const std::string& path, std::string& value) const
{
    std::string leaf;
    const Properties* group = groupForRead(path, leaf);
    if (!group)
        return false;
    auto it = group->m_params.find(leaf);
    if (it == group->m_params.end())
        return false;
    value = it->second;
    return true;
}

// Looks only at defaults. A value stored without one gives false here although param() finds it.
bool Properties::paramDefault(const std::string& path, std::string& value) const
{
    std::string leaf;
    const Properties* group = groupForRead(path, leaf);
    if (!group)
        return false;
    auto it = group->m_defaults.find(leaf);
    if (it == group->m_defaults.end())
        return false;
    value = it->second;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Typed values. Texts are written and read in the C locale whatever the process locale is.

namespace {

// The classic locale fixes "." as the decimal point and writes no thousands separators, either of
// which would break reading the text back elsewhere. The precision counts significant digits and
// has no effect on integers.
std::ostringstream textStream(int precision)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(precision);
    return out;
}

std::istringstream readStream(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

// With 15 digits 0.1 is written as "0.1", and a third as "0.333333333333333".
template <typename T> std::string scalarText(T value, int precision)
{
    std::ostringstream out = textStream(precision);
    out << value;
    return out.str();
}

// Writes row by row with a space after each number, so an integer vector (1, 2, 3) becomes "1 2 3
// ". Widening to double or long long lets one stream setting serve all scalar types.
template <typename Derived> std::string componentsText(const Eigen::MatrixBase<Derived>& m)
{
    std::ostringstream out = textStream(15);
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c)
            out << static_cast<typename std::conditional<std::is_integral<typename Derived::Scalar>::value,
                                                         long long, double>::type>(m(r, c))
                << ' ';
    return out.str();
}

// Integers go through a wide type so that values outside the target's range are refused
// instead of wrapping.
bool readInteger(const std::string& text, long long min, long long max, long long& result)
{
    std::istringstream in = readStream(text);
    long long v;
    // Reading stops at the first character that does not belong to the number, so "12 px" gives
    // 12. Text without a leading number, or a number beyond long long, fails the extraction, and
    // result keeps its old value.
    if (!(in >> v) || v < min || v > max)
        return false;
    result = v;
    return true;
}

// Reads into a local first, since a failed extraction can store zero in its target, and the
// caller's value must survive that.
template <typename T> bool readFloating(std::istream& in, T& result)
{
    T v;
    if (!(in >> v))
        return false;
    result = v;
    return true;
}

// These overloads let readComponents pick the reader from the scalar type of the matrix.
bool readComponent(std::istream& in, double& c)
{
    return readFloating(in, c);
}
bool readComponent(std::istream& in, float& c)
{
    return readFloating(in, c);
}
bool readComponent(std::istream& in, int& c)
{
    long long v;
    // Read wide and checked against the int range, so the cast below cannot change the number.
    if (!(in >> v) || v < INT_MIN || v > INT_MAX)
        return false;
    c = static_cast<int>(v);
    return true;
}

// Takes numbers in the row-by-row order that componentsText writes. It fails when the text runs
// out or a part is unreadable; components read before that point have already been replaced.
template <typename Derived> bool readComponents(const std::string& text, Eigen::MatrixBase<Derived>& m)
{
    std::istringstream in = readStream(text);
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c)
            if (!readComponent(in, m.derived()(r, c)))
                return false;
    return true;
}

} // namespace

// True means that the value exists, not that it was readable. Text other than 0 or 1 leaves value
// as the caller set it, so a caller can preset its fallback.
bool Properties::param(const std::string& path, bool& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    long long v;
    if (readInteger(text, 0, 1, v))
        value = v == 1;
    return true;
}

bool Properties::param(const std::string& path, int& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    long long v;
    if (readInteger(text, INT_MIN, INT_MAX, v))
        value = static_cast<int>(v);
    return true;
}

bool Properties::param(const std::string& path, unsigned& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    long long v;
    // The wide type holds the whole unsigned range as well as negative numbers, so "-1" is refused
    // rather than wrapped to the largest unsigned.
    if (readInteger(text, 0, UINT_MAX, v))
        value = static_cast<unsigned>(v);
    return true;
}

bool Properties::param(const std::string& path, float& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    std::istringstream in = readStream(text);
    // The result is ignored on purpose of the same rule as for integers: unreadable text keeps the
    // caller's value and still returns true.
    readFloating(in, value);
    return true;
}

bool Properties::param(const std::string& path, double& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    std::istringstream in = readStream(text);
    readFloating(in, value);
    return true;
}

// Unlike the scalar getters, these return false also when the text exists but holds too few
// readable numbers.
#define QX_COMPONENT_GETTER(Type)                                                                            \
    bool Properties::param(const std::string& path, Type& value) const                                       \
    {                                                                                                        \
        std::string text;                                                                                    \
        if (!param(path, text))                                                                              \
            return false;                                                                                    \
        return readComponents(text, value);                                                                  \
    }
QX_COMPONENT_GETTER(Eigen::Vector2d)
QX_COMPONENT_GETTER(Eigen::Vector3d)
QX_COMPONENT_GETTER(Eigen::Vector3f)
QX_COMPONENT_GETTER(Eigen::Vector4f)
QX_COMPONENT_GETTER(Eigen::Vector3i)
QX_COMPONENT_GETTER(Eigen::Matrix3d)
QX_COMPONENT_GETTER(Eigen::Matrix4d)
#undef QX_COMPONENT_GETTER

bool Properties::param(const std::string& path, std::vector<Eigen::Vector3d>& value) const
{
    std::string text;
    if (!param(path, text))
        return false;
    // Cleared only once the text is found, so a missing path leaves the caller's points in place.
    value.clear();
    std::istringstream in = readStream(text);
    for (;;) {
        Eigen::Vector3d p;
        // Points are taken three numbers at a time, and an incomplete last triple is dropped: "1 2
        // 3 4 5" gives the single point (1, 2, 3).
        if (!(in >> p[0] >> p[1] >> p[2]))
            break;
        value.push_back(p);
    }
    // A text without a complete point counts as failure, so a stored empty list reads back as
    // false with value emptied.
    return !value.empty();
}

void Properties::setParam(const std::string& path, bool value)
{
    // Stored as the digits that the bool getter accepts, not as words.
    storeText(path, value ? "1" : "0", nullptr);
}

void Properties::setParam(const std::string& path, int value)
{
    storeText(path, scalarText(value, 6), nullptr);
}

void Properties::setParam(const std::string& path, unsigned value)
{
    storeText(path, scalarText(value, 6), nullptr);
}

void Properties::setParam(const std::string& path, float value)
{
    storeText(path, scalarText(value, 6), nullptr);
}

void Properties::setParam(const std::string& path, double value)
{
    // 15 significant digits are kept for double against 6 for float. Decimal numbers of up to that
    // many digits come back unchanged, but the last bits of a computed double may not.
    storeText(path, scalarText(value, 15), nullptr);
}

// Component texts use 15 digits also for float vectors, so the widened value shows: 0.1f is
// written as 0.100000001490116.
#define QX_COMPONENT_SETTER(Type)                                                                            \
    void Properties::setParam(const std::string& path, const Type& value)                                    \
    {                                                                                                        \
        storeText(path, componentsText(value), nullptr);                                                     \
    }
QX_COMPONENT_SETTER(Eigen::Vector2d)
QX_COMPONENT_SETTER(Eigen::Vector3d)
QX_COMPONENT_SETTER(Eigen::Vector3f)
QX_COMPONENT_SETTER(Eigen::Vector4f)
QX_COMPONENT_SETTER(Eigen::Vector3i)
QX_COMPONENT_SETTER(Eigen::Matrix3d)
QX_COMPONENT_SETTER(Eigen::Matrix4d)
#undef QX_COMPONENT_SETTER

void Properties::setParam(const std::string& path, const std::vector<Eigen::Vector3d>& value)
{
    std::ostringstream out = textStream(15);
    // One point per line. The line break is mere white space to the getter, which counts numbers
    // and not lines.
    for (const Eigen::Vector3d& p : value)
        out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << '\n';
    storeText(path, out.str(), nullptr);
}

// In this family the default passes through the same formatting as the value, so equal numbers
// give equal texts and a reset restores exactly what a setter would have written.
void Properties::setParamWithDefault(const std::string& path, bool value, bool defaultValue)
{
    std::string def = defaultValue ? "1" : "0";
    storeText(path, value ? "1" : "0", &def);
}

void Properties::setParamWithDefault(const std::string& path, int value, int defaultValue)
{
    std::string def = scalarText(defaultValue, 6);
    storeText(path, scalarText(value, 6), &def);
}

void Properties::setParamWithDefault(const std::string& path, float value, float defaultValue)
{
    std::string def = scalarText(defaultValue, 6);
    storeText(path, scalarText(value, 6), &def);
}

void Properties::setParamWithDefault(const std::string& path, double value, double defaultValue)
{
    // The precision must match the one used for the value in the next line.
    std::string def = scalarText(defaultValue, 15);
    storeText(path, scalarText(value, 15), &def);
}

// The type list is shorter than that of the plain setters: Vector3i and Matrix3d have no variant
// with a default.
#define QX_COMPONENT_DEFAULT_SETTER(Type)                                                                    \
    void Properties::setParamWithDefault(const std::string& path, const Type& value,                         \
                                         const Type& defaultValue)                                           \
    {                                                                                                        \
        std::string def = componentsText(defaultValue);                                                      \
        storeText(path, componentsText(value), &def);                                                        \
    }
QX_COMPONENT_DEFAULT_SETTER(Eigen::Vector2d)
QX_COMPONENT_DEFAULT_SETTER(Eigen::Vector3d)
QX_COMPONENT_DEFAULT_SETTER(Eigen::Vector3f)
QX_COMPONENT_DEFAULT_SETTER(Eigen::Vector4f)
QX_COMPONENT_DEFAULT_SETTER(Eigen::Matrix4d)
#undef QX_COMPONENT_DEFAULT_SETTER

// ---------------------------------------------------------------------------------------------

void Properties::resetToDefaults()
{
    // Values without a default keep their current text. Names are neither added nor removed.
    for (auto& entry : m_params) {
        auto def = m_defaults.find(entry.first);
        if (def != m_defaults.end())
            entry.second = def->second;
    }
    if (m_children)
        for (auto& entry : *m_children)
            for (Properties* child : entry.second)
                child->resetToDefaults();
}

// Copies values, defaults and child groups into target. Values of the same name are overwritten
// whether merge is set or not; merge only decides how child groups are matched.
void Properties::copyTo(Properties* target, bool merge) const
{
    for (const auto& entry : m_params) {
        auto def = m_defaults.find(entry.first);
        // A default that target already has stays when the source has none for that value.
        if (def != m_defaults.end())
            target->m_defaults[entry.first] = def->second;
        target->m_params[entry.first] = entry.second;
    }
    if (!m_children)
        return;
    for (const auto& entry : *m_children) {
        const List& children = entry.second;
        for (size_t k = 0; k < children.size(); ++k) {
            Properties* destination = nullptr;
            if (merge) {
                // With merge, groups of one name are paired by position. Three source groups
                // against one in target fill the existing one and add two; without merge all three
                // are added. The list is looked up anew each round because adding a group changes
                // it.
                const List* existing = target->subPropertiesList(entry.first);
                if (existing && existing->size() > k)
                    destination = (*existing)[k];
            }
            if (!destination)
                destination = target->addSubProperties(entry.first);
            children[k]->copyTo(destination, merge);
        }
    }
}

// Takes a round trip through a temporary tree, and the order matters: configuration() receives the
// empty tree first, the defaults then replace the values stored in it, and configure() gets the
// result. A setting stored without a default comes back with its current text.
void Configurable::resetToDefaults()
{
    Properties tree("");
    configuration(&tree);
    tree.resetToDefaults();
    configure(&tree);
}

} // namespace Quendrix
