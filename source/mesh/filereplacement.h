#pragma once
// Writing files so that a failed save never damages what was there before.
//
// Each file is written to a temporary beside its target (same folder, so the final rename stays
// on one file system). Only when every file of the group was written completely are they
// flushed, synced to disk, closed and renamed over their targets, in the order they were added.
// Any failure before that removes the temporaries and leaves existing targets untouched; a rename
// that fails puts back the files the group had already replaced.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Quendrix {

class FileReplacement
{
  public:
    FileReplacement();
    /// Removes the temporaries of a group that was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Opens a temporary for path (UTF-8) and returns the stream to write the file's content to,
    /// or null when the temporary cannot be created (missing folder, a regular file in the path,
    /// no permission). A target that is a symbolic link to a file is replaced at the link's target.
    /// A replaced file keeps its permission bits; a new one gets the usual 0666 less the umask.
    std::ostream* add(const std::string& path);

    /// Flushes, syncs and closes every temporary, then renames them over their targets in the
    /// order they were added. False when any step fails or a stream is in a failed state; the
    /// temporaries are then removed and the targets are as they were (a replaced file comes back
    /// unless the file system cannot hard-link). A group can be committed once.
    bool commit();

    /// Removes the temporaries without touching the targets.
    void discard();

  private:
    struct Entry;
    void restorePlaced();
    std::vector<std::unique_ptr<Entry>> m_entries;
    bool m_finished = false;
};

} // namespace Quendrix
