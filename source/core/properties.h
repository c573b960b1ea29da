#pragma once
// Parameter tree behind every configurable object, its typed values and its XML file form.

#include <Eigen/Core>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quendrix {

/// A named tree of text parameters with optional default texts and named child trees.
/// Paths with "/" address parameters of nested groups: "a/b/c" is parameter c of the first
/// child b of the first child a. Setters create missing groups, getters never do.
class Properties
{
  public:
    using List = std::vector<Properties*>;

    explicit Properties(const std::string& name = std::string());
    ~Properties();
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    const std::string& name() const { return m_name; }

    /// Appends a new empty child of that name after any existing children of the same name.
    Properties* addSubProperties(const std::string& name);
    /// First child of that name; created when missing and create is true, otherwise null.
    Properties* subProperties(const std::string& name, bool create = false);
    /// First child of that name or null; never creates.
    Properties* findSubProperties(const std::string& name) const;
    /// Every child of that name in order, or null when there is none.
    const List* subPropertiesList(const std::string& name) const;
    /// Names of the child groups (each listed once).
    std::vector<std::string> subPropertiesNames() const;
    /// Names of the parameters holding a value.
    std::vector<std::string> paramNames() const;

    // Raw text.
    void setParam(const std::string& path, const char* value);
    void setParam(const std::string& path, const std::string& value);
    void setParam(const std::string& path, const char* value, const char* defaultValue);
    void setParam(const std::string& path, const std::string& value, const std::string& defaultValue);
    bool param(const std::string& path, std::string& value) const;
    /// The default text of a parameter, when one was stored.
    bool paramDefault(const std::string& path, std::string& value) const;

    // Typed values. Scalar getters report only that the parameter exists and keep the target
    // when the text does not parse; vector and matrix getters report whether every component
    // was read.
    bool param(const std::string& path, bool& value) const;
    bool param(const std::string& path, int& value) const;
    bool param(const std::string& path, unsigned& value) const;
    bool param(const std::string& path, float& value) const;
    bool param(const std::string& path, double& value) const;
    bool param(const std::string& path, Eigen::Vector2d& value) const;
    bool param(const std::string& path, Eigen::Vector3d& value) const;
    bool param(const std::string& path, Eigen::Vector3f& value) const;
    bool param(const std::string& path, Eigen::Vector4f& value) const;
    bool param(const std::string& path, Eigen::Vector3i& value) const;
    bool param(const std::string& path, Eigen::Matrix3d& value) const;
    bool param(const std::string& path, Eigen::Matrix4d& value) const;
    bool param(const std::string& path, std::vector<Eigen::Vector3d>& value) const;

    void setParam(const std::string& path, bool value);
    void setParam(const std::string& path, int value);
    void setParam(const std::string& path, unsigned value);
    void setParam(const std::string& path, float value);
    void setParam(const std::string& path, double value);
    void setParam(const std::string& path, const Eigen::Vector2d& value);
    void setParam(const std::string& path, const Eigen::Vector3d& value);
    void setParam(const std::string& path, const Eigen::Vector3f& value);
    void setParam(const std::string& path, const Eigen::Vector4f& value);
    void setParam(const std::string& path, const Eigen::Vector3i& value);
    void setParam(const std::string& path, const Eigen::Matrix3d& value);
    void setParam(const std::string& path, const Eigen::Matrix4d& value);
    void setParam(const std::string& path, const std::vector<Eigen::Vector3d>& value);

    void setParamWithDefault(const std::string& path, bool value, bool defaultValue);
    void setParamWithDefault(const std::string& path, int value, int defaultValue);
    void setParamWithDefault(const std::string& path, float value, float defaultValue);
    void setParamWithDefault(const std::string& path, double value, double defaultValue);
    void setParamWithDefault(const std::string& path, const Eigen::Vector2d& value,
                             const Eigen::Vector2d& defaultValue);
    void setParamWithDefault(const std::string& path, const Eigen::Vector3d& value,
                             const Eigen::Vector3d& defaultValue);
    void setParamWithDefault(const std::string& path, const Eigen::Vector3f& value,
                             const Eigen::Vector3f& defaultValue);
    void setParamWithDefault(const std::string& path, const Eigen::Vector4f& value,
                             const Eigen::Vector4f& defaultValue);
    void setParamWithDefault(const std::string& path, const Eigen::Matrix4d& value,
                             const Eigen::Matrix4d& defaultValue);

    /// Every parameter that has a default takes it, recursively.
    void resetToDefaults();
    /// Copies parameters and children into target; with merge, child k fills the target's
    /// k-th child of the same name when it exists. Nothing is removed from the target.
    void copyTo(Properties* target, bool merge) const;

    /// Deepest nesting of groups a property file may hold, counting the groups that "/" in a
    /// parameter name creates. Deeper trees are never written.
    static constexpr int MaxFileDepth = 200;

    /// Largest property file read unless a format sets its own bound. The files are written by
    /// this application and hold some parameters per sensor and per marker: a few kilobytes, a
    /// megabyte for a thousand markers. 16 MB is far above any of them, and the tree read from it
    /// still costs well under a gigabyte (FileBytesPerEntry bounds what it may hold).
    static constexpr std::size_t MaxFileBytes = std::size_t(16) << 20;

    /// A file read with a bound of N bytes builds at most N / FileBytesPerEntry groups and
    /// parameters together. Every element of a file takes at least this many bytes, so only names
    /// whose "/" make groups (two bytes for a group of a few hundred) can ask for more: at
    /// MaxFileBytes a million entries, under half a gigabyte.
    static constexpr std::size_t FileBytesPerEntry = 16;

    /// Reads an XML property file (version "1.0" or "1.1"); null on any failure, also for a file
    /// with a group nested deeper than MaxFileDepth, whatever that group holds, or with more
    /// groups and parameters than maxBytes / FileBytesPerEntry. Only a regular file of at most
    /// maxBytes bytes is read: anything else (a FIFO, a device, a folder) is refused without
    /// waiting or reading, with a warning. A file that does not fit in memory is refused with a
    /// warning too. Parameters whose names would nest groups deeper, and parameters and groups
    /// whose names or values hold a NUL character (which XML cannot carry), are skipped.
    static Properties* loadFromFile(const std::string& path, std::size_t maxBytes = MaxFileBytes);
    /// Writes the tree as an XML property file; false on any failure. A tree that could not be
    /// read back as it is (deeper than MaxFileDepth, or a NUL character in a name or value) is
    /// refused before the file is touched.
    bool saveToFile(const std::string& path) const;

  private:
    // Resolves the group part of a path; returns the group and the remaining parameter name.
    Properties* groupForWrite(const std::string& path, std::string& leaf);
    const Properties* groupForRead(const std::string& path, std::string& leaf) const;
    void storeText(const std::string& path, const std::string& value, const std::string* defaultValue);

    std::string m_name;
    std::unordered_map<std::string, std::string> m_params;
    std::unordered_map<std::string, std::string> m_defaults;
    std::unique_ptr<std::map<std::string, List>> m_children;
    // The next group to free while a tree is destroyed.
    Properties* m_nextPending = nullptr;
};

/// An object whose settings can be read from, written into and reset through a parameter tree.
class Configurable
{
  public:
    /// Applies the settings found in the tree; missing keys leave settings untouched.
    virtual void configure(const Properties* properties) = 0;
    /// Writes the current settings, with their class defaults where they have one.
    virtual void configuration(Properties* properties) const = 0;
    /// Every setting written with a default takes that default; the others keep their values.
    void resetToDefaults();

  protected:
    ~Configurable() = default;
};

} // namespace Quendrix
