#include "app/workspacefile.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"
#include "sensors/markerconfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <type_traits>
#include <unistd.h>
#include <unordered_set>

namespace Quendrix {

namespace {

const char* const kRootName = "Workspace";
// In the "Sequence" group: which folder "filename" is relative to. Earlier versions wrote none.
const char* const kFilenameBaseKey = "filenameBase";
const char* const kRealFolderBase = "realFolder";

// Values ------------------------------------------------------------------------------------------
// Read strictly: every whitespace-separated token must be one whole number, the count must match
// and reals must be finite. The tree's own getters accept a leading number of a longer text.

/// The whitespace-separated tokens of the text, up to limit + 1 of them: a value of megabytes
/// need not be split whole to tell that it holds too many.
std::vector<std::string> tokens(const std::string& text, std::size_t limit)
{
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size() && result.size() <= limit) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > i)
            result.push_back(text.substr(i, end - i));
        i = end;
    }
    return result;
}

/// The whole token as a number of that type, a "+" allowed before it; reals must be finite.
template <typename T> bool parseNumber(const std::string& token, T& value)
{
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return false;
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    return true;
}

/// Exactly count numbers of that type, separated by white space.
template <typename T> bool readNumbers(const std::string& text, T* values, std::size_t count)
{
    const std::vector<std::string> parts = tokens(text, count);
    if (parts.size() != count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!parseNumber(parts[i], values[i]))
            return false;
    return true;
}

/// The values of one file that did not read. The first few are named in the log, each on a line
/// of its own; a file of very many sensors may hold hundreds of thousands.
class SkippedValues
{
  public:
    explicit SkippedValues(const std::string& file) : m_file(file) {}

    void add(const std::string& where, const char* key, const std::string& text)
    {
        if (++m_count <= kNamed)
            LOG4CXX_WARN(getLogger(), "Workspace " << m_file << ": skipped " << where << "/" << key << " \""
                                                   << logExcerpt(text) << "\" (not a valid value)");
    }
    /// Says how many more were skipped than named.
    void report() const
    {
        if (m_count > kNamed)
            LOG4CXX_WARN(getLogger(), "Workspace " << m_file << ": skipped " << m_count - kNamed
                                                   << " more values that are not valid");
    }

  private:
    static constexpr std::size_t kNamed = 20;
    const std::string& m_file;
    std::size_t m_count = 0;
};

/// Reads one value of a group; a present value that does not read is reported and left absent.
class GroupReader
{
  public:
    GroupReader(const Properties* group, std::string where, SkippedValues& skipped)
        : m_group(group), m_where(std::move(where)), m_skipped(skipped)
    {
    }

    template <class T, class Parse> std::optional<T> read(const char* key, Parse parse) const
    {
        std::string text;
        if (!m_group || !m_group->param(key, text))
            return std::nullopt;
        T value;
        if (parse(text, value))
            return value;
        m_skipped.add(m_where, key, text);
        return std::nullopt;
    }

    std::optional<int> integer(const char* key) const
    {
        return read<int>(key, [](const std::string& t, int& v) { return readNumbers<int>(t, &v, 1); });
    }
    std::optional<double> real(const char* key) const
    {
        return read<double>(key,
                            [](const std::string& t, double& v) { return readNumbers<double>(t, &v, 1); });
    }
    std::optional<bool> boolean(const char* key) const
    {
        return read<bool>(key, [](const std::string& t, bool& v) {
            int i = 0;
            if (!readNumbers<int>(t, &i, 1) || (i != 0 && i != 1))
                return false;
            v = i == 1;
            return true;
        });
    }
    /// A matrix written row by row, which `accept` (when given) must accept as well.
    template <int Rows, int Cols>
    std::optional<Eigen::Matrix<double, Rows, Cols>>
    matrix(const char* key, bool (*accept)(const Eigen::Matrix<double, Rows, Cols>&) = nullptr) const
    {
        using M = Eigen::Matrix<double, Rows, Cols>;
        return read<M>(key, [accept](const std::string& t, M& m) {
            double values[Rows * Cols];
            if (!readNumbers<double>(t, values, Rows * Cols))
                return false;
            for (int r = 0; r < Rows; ++r)
                for (int c = 0; c < Cols; ++c)
                    m(r, c) = values[r * Cols + c]; // row by row
            return !accept || accept(m);
        });
    }
    /// Three integers, which accept must accept as well.
    std::optional<Eigen::Vector3i> vector3i(const char* key, bool (*accept)(const Eigen::Vector3i&)) const
    {
        return read<Eigen::Vector3i>(key, [accept](const std::string& t, Eigen::Vector3i& v) {
            return readNumbers<int>(t, v.data(), 3) && accept(v);
        });
    }
    std::optional<SensorFormat> format(const char* prefix, int kind) const
    {
        const std::string w = std::string(prefix) + "Width", h = std::string(prefix) + "Height",
                          f = std::string(prefix) + "Fps";
        const std::optional<int> width = integer(w.c_str()), height = integer(h.c_str());
        const std::optional<double> fps = real(f.c_str());
        if (!width || !height || !fps)
            return std::nullopt;
        return SensorFormat(kind, *width, *height, *fps);
    }

  private:
    const Properties* m_group;
    std::string m_where;
    SkippedValues& m_skipped;
};

void writeFormat(Properties& group, const char* prefix, const SensorFormat& format)
{
    group.setParam(std::string(prefix) + "Width", format.width);
    group.setParam(std::string(prefix) + "Height", format.height);
    group.setParam(std::string(prefix) + "Fps", format.fps);
}

/// The folder the workspace file really lies in: the file itself and the folders on the way with
/// their links resolved before "..", as the system opens it. Saving names the sequence relative
/// to it.
QString workspaceFolder(const QString& workspace)
{
    return QFileInfo(resolvedPath(workspace)).path();
}

// Saving ------------------------------------------------------------------------------------------

/// A name beside the target that no file has yet.
QString temporaryName(const QString& target)
{
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const QString name = QStringLiteral("%1.saving-%2-%3").arg(target).arg(::getpid()).arg(++counter);
        if (!QFileInfo::exists(name))
            return name;
    }
}

bool flushToDisk(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string logExcerpt(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Not inside a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

Workspace::Workspace() = default;
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

void Workspace::setMarkerConfiguration(const MarkerConfiguration& markers)
{
    if (markers.size() == 0) {
        m_markers.reset();
        return;
    }
    auto group = std::make_shared<Properties>("MarkerConfiguration");
    markers.configuration(group.get());
    m_markers = std::move(group);
}

bool Workspace::applyMarkerConfiguration(MarkerConfiguration& markers) const
{
    if (!m_markers)
        return false;
    markers.configure(m_markers.get());
    return true;
}

void Workspace::takeParameters(const ReconstructionParameters& parameters)
{
    ReconstructionParameters p = parameters.snapshot();
    volume.transformation = p.volumeTransformation();
    volume.resolution = p.volumeResolution;
    volume.size = p.volumeSize;
    volume.color = p.colorVolume;

    sensors.clear();
    for (int i = 0; i < p.numberOfSensors(); ++i) {
        Sensor s;
        s.index = i;
        Eigen::Matrix4d m4;
        Eigen::Matrix3d m3;
        if (p.sensorTransformation(i, m4))
            s.transformation = m4;
        if (p.depthIntrinsics(i, m3))
            s.depthCalibration = m3;
        // The stored colour matrix only: without a depth matrix (in this private copy) the
        // getter cannot derive one from it, which would be no calibration.
        p.setDepthIntrinsics(i, Eigen::Matrix3d::Zero());
        if (p.colorIntrinsics(i, m3))
            s.colorCalibration = m3;
        if (p.depthToColorTransformation(i, m4))
            s.depthToColorTransformation = m4;
        sensors.push_back(std::move(s));
    }
}

void Workspace::applyVolume(ReconstructionParameters& parameters) const
{
    bool active;
    {
        auto lock = parameters.lock();
        active = parameters.active;
    }
    if (!active) {
        if (volume.transformation)
            parameters.setVolumeTransformation(*volume.transformation);
        if (volume.resolution)
            parameters.setVolumeResolution((*volume.resolution)[0], (*volume.resolution)[1],
                                           (*volume.resolution)[2]);
        if (volume.size)
            parameters.setVolumeSize((*volume.size)[0], (*volume.size)[1], (*volume.size)[2]);
    }
    if (volume.color)
        parameters.setColorVolume(*volume.color);
}

std::vector<const Workspace::Sensor*> Workspace::sensorsByIndex(int count) const
{
    if (count <= 0 || sensors.size() != std::size_t(count))
        return {};
    std::vector<const Sensor*> byIndex(std::size_t(count), nullptr);
    for (const Sensor& s : sensors)
        if (s.index && *s.index >= 0 && *s.index < count)
            byIndex[std::size_t(*s.index)] = &s;
    return byIndex;
}

void Workspace::applyCalibration(ReconstructionParameters& parameters) const
{
    const std::vector<const Sensor*> byIndex = sensorsByIndex(parameters.numberOfSensors());
    for (std::size_t i = 0; i < byIndex.size(); ++i) {
        const Sensor* s = byIndex[i];
        if (!s)
            continue;
        const int index = int(i);
        if (s->transformation)
            parameters.setSensorTransformation(index, *s->transformation);
        if (s->depthCalibration)
            parameters.setDepthIntrinsics(index, *s->depthCalibration);
        if (s->colorCalibration)
            parameters.setColorIntrinsics(index, *s->colorCalibration);
        if (s->depthToColorTransformation)
            parameters.setDepthToColorTransformation(index, *s->depthToColorTransformation);
    }
}

std::vector<std::string> Workspace::wantedSensorIds() const
{
    if (sequence || sensors.empty())
        return {};
    std::vector<std::string> ids(sensors.size());
    // Looked up in a set: a search through the list for each sensor took minutes for a file of
    // many.
    std::unordered_set<std::string> seen;
    seen.reserve(sensors.size());
    for (const Sensor& s : sensors) {
        if (!s.index || *s.index < 0 || std::size_t(*s.index) >= sensors.size() || s.uuid.empty() ||
            !ids[std::size_t(*s.index)].empty())
            return {};
        // One camera cannot be two sensors: its second start would fail.
        if (!seen.insert(s.uuid).second)
            return {};
        ids[std::size_t(*s.index)] = s.uuid;
    }
    return ids;
}

bool Workspace::save(const std::string& path) const
{
    if (path.empty())
        return false;
    Properties root(kRootName);

    if (sequence) {
        // Relative to the workspace's real folder, and marked so for loading, so that the file
        // names one sequence however it is opened (through a link to it or to its folder, or its
        // target), and the pair can move together. The sequence's own folder is resolved as well:
        // a pair reached through the same link keeps a plain name, and "link/../s.tvs" names the
        // file that opens, not the one a lexical clean would give.
        const QString folder = workspaceFolder(QString::fromStdString(path));
        const QString file = resolvedFolderPath(QString::fromStdString(sequenceFile));
        root.setParam("Sequence/filename", QDir(folder).relativeFilePath(file).toStdString());
        root.setParam(std::string("Sequence/") + kFilenameBaseKey, std::string(kRealFolderBase));
    }
    if (m_markers)
        m_markers->copyTo(root.addSubProperties("MarkerConfiguration"), false);

    Properties* v = root.addSubProperties("Volume");
    if (volume.transformation)
        v->setParam("transformation", *volume.transformation);
    if (volume.resolution)
        v->setParam("resolution", *volume.resolution);
    if (volume.size)
        v->setParam("size", *volume.size);
    if (volume.color)
        v->setParam("color", *volume.color);

    Properties* configuration = root.addSubProperties("SensorConfiguration");
    for (const Sensor& s : sensors) {
        Properties* g = configuration->addSubProperties("Sensor");
        if (s.index)
            g->setParam("index", *s.index);
        if (!s.uuid.empty())
            g->setParam("uuid", s.uuid);
        if (s.transformation)
            g->setParam("transformation", *s.transformation);
        if (s.depthCalibration)
            g->setParam("depthCalibration", *s.depthCalibration);
        if (s.colorCalibration)
            g->setParam("colorCalibration", *s.colorCalibration);
        if (s.depthToColorTransformation)
            g->setParam("depthToColorTransformation", *s.depthToColorTransformation);
        if (s.depthFormat)
            writeFormat(*g, "depthFormat", *s.depthFormat);
        if (s.colorFormat)
            writeFormat(*g, "colorFormat", *s.colorFormat);
        g->setParam("orientation", s.orientation.value_or(0));
        if (s.depthCutOff)
            g->setParam("depthCutOff", *s.depthCutOff);
        Properties* config = g->addSubProperties("Config");
        if (s.config)
            s.config->copyTo(config, true);
    }

    Properties* w = root.addSubProperties("View");
    if (view.pointCloudTransformation)
        w->setParam("pointCloudTransformation", *view.pointCloudTransformation);
    if (view.playbackPosition)
        w->setParam("playbackPosition", *view.playbackPosition);
    w->setParam("startDelay", view.startDelay.value_or(0));
    if (view.duration)
        w->setParam("duration", *view.duration);

    // Written beside the target (same file system) and renamed over it only when complete.
    QString target = QString::fromStdString(path);
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink() && targetInfo.exists())
        target = targetInfo.canonicalFilePath();
    if (QFileInfo(target).isDir())
        return false;
    const QString temporary = temporaryName(target);
    bool ok = root.saveToFile(QFile::encodeName(temporary).toStdString()) && flushToDisk(temporary);
    if (ok && QFileInfo::exists(target))
        QFile::setPermissions(temporary, QFile::permissions(target));
    ok = ok &&
         std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        QFile::remove(temporary);
        LOG4CXX_WARN(getLogger(), "Could not write the workspace " << path);
    }
    return ok;
}

bool Workspace::load(const std::string& path, Workspace& workspace)
{
    try {
        return read(path, workspace);
    } catch (const std::bad_alloc&) {
        // What was read so far is freed on the way out; the workspace is left as it was.
        LOG4CXX_WARN(getLogger(), "Could not read the workspace " << path << ": it does not fit in memory");
        return false;
    }
}

bool Workspace::read(const std::string& path, Workspace& workspace)
{
    std::unique_ptr<Properties> root(Properties::loadFromFile(path, MaxFileBytes));
    if (!root) {
        LOG4CXX_WARN(getLogger(), "Could not read the workspace " << path);
        return false;
    }

    Workspace loaded;
    if (const Properties* sequence = root->findSubProperties("Sequence")) {
        loaded.sequence = true;
        std::string name;
        if (sequence->param("filename", name)) {
            QString file = QString::fromStdString(name);
            if (QFileInfo(file).isRelative()) {
                // A name resolves against the one folder its writer used, so that it never opens
                // a namesake elsewhere: a marked name against the workspace's real folder only.
                // Unmarked files come from earlier versions, which wrote the name relative to the
                // folder as given (for a workspace that is itself a link, the link's folder), with
                // that folder's links resolved or, before, cleaned: tried in that order, as those
                // versions read them. The last of them wrote it relative to the real folder
                // without a mark: tried last.
                const QString workspace = QString::fromStdString(path);
                std::string base;
                sequence->param(kFilenameBaseKey, base);
                QStringList candidates;
                if (base == kRealFolderBase) {
                    candidates << QDir(workspaceFolder(workspace)).filePath(file);
                } else {
                    const QString given = QFileInfo(workspace).absolutePath(); // cleaned
                    const QString canonical = QFileInfo(given).canonicalFilePath();
                    if (!canonical.isEmpty())
                        candidates << QDir(canonical).filePath(file);
                    candidates << QDir::cleanPath(QDir(given).filePath(file))
                               << QDir(workspaceFolder(workspace)).filePath(file);
                }
                file = candidates.first();
                for (const QString& candidate : candidates) {
                    if (QFileInfo(candidate).isFile()) {
                        file = candidate;
                        break;
                    }
                }
            }
            const QFileInfo info(file);
            const QString canonical = info.canonicalFilePath();
            if (name.empty() || canonical.isEmpty() || !info.isFile()) {
                LOG4CXX_WARN(getLogger(),
                             "Workspace " << path << ": the sequence " << name << " does not exist");
                return false;
            }
            loaded.sequenceFile = canonical.toStdString();
        }
    }

    if (const Properties* markers = root->findSubProperties("MarkerConfiguration")) {
        auto copy = std::make_shared<Properties>("MarkerConfiguration");
        markers->copyTo(copy.get(), false);
        loaded.m_markers = std::move(copy);
    }

    SkippedValues skipped(path);
    const GroupReader volume(root->findSubProperties("Volume"), "Volume", skipped);
    // Only what the volume panel can show and set: a volume beyond it cannot be scanned.
    loaded.volume.transformation = volume.matrix<4, 4>(
        "transformation", [](const Eigen::Matrix4d& pose) { return VolumeLimits::translationInside(pose); });
    loaded.volume.resolution = volume.vector3i("resolution", VolumeLimits::resolutionInside);
    if (const auto size = volume.matrix<3, 1>(
            "size", [](const Eigen::Vector3d& extent) { return VolumeLimits::sizeInside(extent); }))
        loaded.volume.size = Eigen::Vector3d(*size);
    loaded.volume.color = volume.boolean("color");

    if (const Properties* configuration = root->findSubProperties("SensorConfiguration"))
        if (const Properties::List* groups = configuration->subPropertiesList("Sensor")) {
            if (groups->size() > MaxSensors) {
                LOG4CXX_WARN(getLogger(),
                             "Workspace " << path << " names more than " << MaxSensors << " sensors");
                return false;
            }
            loaded.sensors.reserve(groups->size());
            for (const Properties* group : *groups) {
                const GroupReader g(group, "SensorConfiguration/Sensor", skipped);
                Sensor s;
                s.index = g.integer("index");
                group->param("uuid", s.uuid);
                s.transformation = g.matrix<4, 4>("transformation");
                s.depthCalibration = g.matrix<3, 3>("depthCalibration");
                s.colorCalibration = g.matrix<3, 3>("colorCalibration");
                s.depthToColorTransformation = g.matrix<4, 4>("depthToColorTransformation");
                s.depthFormat = g.format("depthFormat", SensorFormat::Depth);
                s.colorFormat = g.format("colorFormat", SensorFormat::Color24);
                s.orientation = g.read<int>("orientation", [](const std::string& t, int& v) {
                    return readNumbers<int>(t, &v, 1) && v >= 0 && v <= 3; // the four orientation entries
                });
                s.depthCutOff = g.integer("depthCutOff");
                if (const Properties* config = group->findSubProperties("Config")) {
                    auto copy = std::make_shared<Properties>("SensorProperties");
                    config->copyTo(copy.get(), true);
                    s.config = std::move(copy);
                }
                loaded.sensors.push_back(std::move(s));
            }
        }

    // Live sensors are opened again by identifier i = the one of the group with index i: every
    // group needs its own index in 0..k-1 and its own identifier.
    if (!loaded.sequence && !loaded.sensors.empty() && loaded.wantedSensorIds().empty()) {
        skipped.report();
        LOG4CXX_WARN(getLogger(), "Workspace "
                                      << path
                                      << ": every sensor needs its own index and its own device identifier");
        return false;
    }

    const GroupReader view(root->findSubProperties("View"), "View", skipped);
    loaded.view.pointCloudTransformation = view.matrix<4, 4>("pointCloudTransformation");
    loaded.view.playbackPosition = view.integer("playbackPosition");
    loaded.view.startDelay = view.integer("startDelay");
    loaded.view.duration = view.integer("duration");
    skipped.report();

    workspace = std::move(loaded);
    return true;
}

} // namespace Quendrix
