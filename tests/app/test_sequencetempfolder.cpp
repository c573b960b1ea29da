// The folder of a live scan's temporary sequences: the user's choice, made when missing, and the
// default folder instead (remembered) when the choice cannot be made.
#include "app/sequencetempfolder.h"

#include "core/platform.h"

#include "settingsfolder.h"
#include "testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Quendrix;

TEST(SequenceTempFolder, TheChosenFolderIsMadeOrTheDefaultTakesItsPlace)
{
    // As the system spells it: the folder answered is the one the system reaches.
    const QString root = QFileInfo(QString::fromStdString(QxTest::makeTempDir())).canonicalFilePath();
    const QString fallback = root + "/default";
    const QString aFile = root + "/a file";
    ASSERT_TRUE(QxTest::writeFile(aFile.toStdString(), "x"));
    // link/.. is far, where the system takes "..", not root.
    ASSERT_TRUE(QDir().mkpath(root + "/far/deep"));
    ASSERT_TRUE(QFile::link(root + "/far/deep", root + "/link"));

    struct Case
    {
        const char* name;
        bool set;           ///< the setting is stored
        QString chosen;     ///< its value
        QString expected;   ///< the folder answered
        QString remembered; ///< the setting afterwards (empty: unset)
    };
    const Case cases[] = {
        {"nothing chosen", false, {}, fallback, {}},
        {"an existing folder", true, root, root, root},
        {"a missing folder two levels deep", true, root + "/a/b", root + "/a/b", root + "/a/b"},
        {"a file where the folder should be", true, aFile, fallback, fallback},
        {"a folder below a file", true, aFile + "/below", fallback, fallback},
        {"a missing folder after a link and '..'", true, root + "/link/../tmp", root + "/far/tmp",
         root + "/link/../tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxTest::ScopedSettingsFolder settings;
        if (c.set)
            QxTest::ScopedSettingsFolder::set("sequenceTempLocation", c.chosen);
        EXPECT_EQ(sequenceTempFolder(fallback), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
        EXPECT_EQ(userSettings().value("sequenceTempLocation").toString(), c.remembered);
    }

    // Without a default folder there is no answer; the caller makes a private one.
    QxTest::ScopedSettingsFolder settings;
    QxTest::ScopedSettingsFolder::set("sequenceTempLocation", root);
    EXPECT_TRUE(sequenceTempFolder(QString()).isEmpty());
}
